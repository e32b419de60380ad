// A sandbox root's System V objects: what is refused at its keys, what a release removes, and the keys
// a root never takes. Objects of another user are planted by a child running as user 65534.
#include "tesk_root_ipc.h"

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <gtest/gtest.h>

#include "norvane_tesk.h"
#include "tesk_ipc_test_util.h"
#include "tesk_test_util.h"

namespace {

namespace fs = std::filesystem;
using namespace tesk_test;

class TeskRootIpcTest : public RootObjectsTest {
 protected:
  void SetUp() override {
    root_key_shm_ = TeskIpcKeyOf(root_.path().c_str(), TESK_SHM_KEY);
    root_key_sem_ = TeskIpcKeyOf(root_.path().c_str(), TESK_PROC_LOCK_KEY);
  }
  void TearDown() override {
    NORVANE_TESK_Finalize();
    NORVANE_TESK_SetKdfConstant(nullptr);
    UlsecResetCallbacks();
    RootObjectsTest::TearDown();
  }
  // The root's objects, their semaphore set then replaced by another of this user's (value 0).
  bool ReplaceSem(const std::string &root) {
    return MakeObjects(root) && semctl(ObjectsOf(root).sem, 0, IPC_RMID) == 0 && MakeSemAs(root_key_sem_);
  }
  key_t root_key_shm_ = 0, root_key_sem_ = 0;
};

// Whatever stands at the root's keys that is not this user's own of that root is refused at once, in
// one line naming the object's key and owner (or the root it belongs to), and kept as it is; nothing is
// left at the other key. The component's lock and the adapter's counter say the same.
TEST_F(TeskRootIpcTest, PlantedObjectsAreRefusedAtOnceNamingKeyAndOwner) {
  // Skipped unless root: only root can run a child as user 65534 to plant that user's objects, and the
  // cases of this user's own are checked by the same loop.
  if (geteuid() != 0) GTEST_SKIP() << "planting another user's objects needs root";
  const std::string &root = root_.path();
  struct Case {
    const char *name;
    std::function<bool()> plant;
    bool atShmKey;  // the object named: the segment's key, else the semaphore set's
    std::string says;
  };
  const Case cases[] = {
      {"another user's objects, as that user's programs make them", [&] { return MakeObjectsAs(kNobody, root); }, true,
       "belongs to " + UserNamed(kNobody) + ", not to this process's " + UserNamed(0) + ": not used"},
      {"a segment of this user's of mode 0666", [&] { return MakeObjectsOfMode(root, 0666); }, true,
       "has mode 0666, not 0600"},
      // Its maker may still use and change it whoever it names as its owner.
      {"a segment another user made and gave to this user",
       [&] {
         return InChild(
             [&] {
               shmid_ds ds{};
               const int id = shmget(root_key_shm_, kTeskShmSize, IPC_CREAT | IPC_EXCL | 0600);
               if (id < 0 || shmctl(id, IPC_STAT, &ds) != 0) return false;
               ds.shm_perm.uid = 0;
               ds.shm_perm.gid = 0;
               return shmctl(id, IPC_SET, &ds) == 0;
             },
             kNobody);
       },
       true, "belongs to " + UserNamed(0) + ", made by " + UserNamed(kNobody) + ", not to this process's " +
                 UserNamed(0) + ": not used"},
      {"a semaphore set of value 0 of another user", [&] { return MakeSemAs(root_key_sem_, kNobody); }, false,
       "belongs to " + UserNamed(kNobody)},
      {"a segment of another root whose keys meet the root's",
       [&] { return !CollidingRoot(true).empty() && MakeObjects(other_); }, true,
       "belongs to the sandbox root " + CollidingPrefix()},
      {"a segment of this user's that names no root, its maker ended",
       [&] { return MakeUnmarkedSegment(root_key_shm_); },
       true, "names no sandbox root"},
      {"a semaphore set of this user's that no segment names", [&] { return MakeSemAs(root_key_sem_); }, false,
       "is tied to no segment of the root"},
      {"a semaphore set of value 0 of this user's, not the one the root's segment names",
       [&] { return ReplaceSem(root); }, false, "is not the one its segment names"},
  };
  const std::string primary = root + "/opt/norvane/agent/conf/tesk/conf/primary_ks.key";
  fs::create_directories(fs::path(primary).parent_path());
  tesk_test::WriteFile(primary, {1});
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.plant());
    const AtKeys planted = ObjectsOf(root);
    const std::string key = KeyHex(c.atShmKey ? root_key_shm_ : root_key_sem_);

    void *lock = nullptr;
    const bool taken = Norvane_Create_Pro_Lock(&lock);
    EXPECT_FALSE(taken);
    if (taken) {  // the start below would wait on what it took
      Norvane_Destroy_Pro_Lock(lock);
      RemoveObjects(planted);
      continue;
    }
    const std::string said = TeskRootObjectsRefusal();
    EXPECT_NE(said.find(" at key " + key + " "), std::string::npos) << said;
    EXPECT_NE(said.find(c.says), std::string::npos) << said;
    EXPECT_EQ(said.find('\n'), std::string::npos) << said;
    EXPECT_EQ(ObjectsOf(root), planted);

    // The agent's start: refused with the same words.
    EXPECT_EQ(NORVANE_TESK_Initialize("UVO"), 1);
    EXPECT_EQ(std::string(NORVANE_TESK_InitFailure()), said);
    EXPECT_EQ(ObjectsOf(root), planted);
    RemoveObjects(planted);
  }
}

// A process whose user does not own the root makes nothing at its keys.
TEST_F(TeskRootIpcTest, OnlyTheRootsOwnerMakesItsObjects) {
  // Skipped unless root: only root can run a child as user 65534 against a root it does not own.
  if (geteuid() != 0) GTEST_SKIP() << "another user's process needs root";
  const std::string &root = root_.path();
  ASSERT_EQ(chmod(root.c_str(), 0755), 0);
  std::string said;
  ASSERT_TRUE(InChild(
      [&] {
    TeskRootObjects o;
    std::string why;
    if (TeskRootObjectsOpen(root.c_str(), &o, &why)) return false;
    return why == "the sandbox root " + root + " belongs to " + UserNamed(0) + ", not to this process's " +
                      UserNamed(kNobody) + ": its key store's objects (keys " + KeyHex(root_key_shm_) + " and " +
                      KeyHex(root_key_sem_) + ") are made only by that user";
      },
      kNobody));
  EXPECT_EQ(ObjectsOf(root), (AtKeys{-1, -1}));
}

// Another user's process may not even look at the root's objects: it is told their owner from the
// kernel's list, and neither uses nor releases them.
TEST_F(TeskRootIpcTest, AnotherUsersProcessIsToldWhoseTheObjectsAre) {
  // Skipped unless root: only root can run a child as user 65534.
  if (geteuid() != 0) GTEST_SKIP() << "another user's process needs root";
  const std::string &root = root_.path();
  ASSERT_EQ(chmod(root.c_str(), 0755), 0);
  ASSERT_TRUE(MakeObjects(root));
  const AtKeys made = ObjectsOf(root);
  const std::string owner = " belongs to " + UserNamed(0) + ", not to this process's " + UserNamed(kNobody) + ": ";
  const std::string segment = "the key store's shared-memory segment at key " + KeyHex(root_key_shm_) + " (id " +
                              std::to_string(made.shm) + ") of sandbox root " + root + owner;
  std::string said;
  ASSERT_TRUE(InChild(
      [&] {
        TeskRootObjects o;
        std::string opened, released;
        const bool refused = !TeskRootObjectsOpen(root.c_str(), &o, &opened);
        const bool kept = TeskRootObjectsRelease(root.c_str(), &released) == 1;
        return refused && kept && opened == segment + "not used" && released == segment + "kept";
      },
      kNobody));
  EXPECT_EQ(ObjectsOf(root), made);
}

// The objects of a folder that was at the root's path before the one there now (moved away, still there)
// are not the new folder's: refused, naming the release that removes them, and kept.
TEST_F(TeskRootIpcTest, AnEarlierFolderAtTheRootsPathKeepsItsObjects) {
  const std::string &root = root_.path();
  ASSERT_TRUE(MakeObjects(root));
  const AtKeys made = ObjectsOf(root);
  const std::string moved = MovedRoot("earlier");
  ASSERT_EQ(rename(root.c_str(), moved.c_str()), 0);
  ASSERT_EQ(mkdir(root.c_str(), 0700), 0);
  TeskRootObjects o;
  std::string why;
  EXPECT_FALSE(TeskRootObjectsOpen(root.c_str(), &o, &why));
  TeskRootObjectsClose(&o);
  EXPECT_NE(why.find(" at key " + KeyHex(root_key_shm_) + " (id " + std::to_string(made.shm) +
                     ") of sandbox root " + root + " belongs to an earlier folder at that path"),
            std::string::npos)
      << why;
  EXPECT_NE(why.find("release it with: teska_tool release " + root), std::string::npos) << why;
  EXPECT_EQ(ObjectsOf(root), made);
  ASSERT_EQ(rmdir(root.c_str()), 0);
  ASSERT_EQ(rename(moved.c_str(), root.c_str()), 0);
}

// What the segment cannot hold keeps a root's objects out at once: a segment of this user's at the
// root's key too small for the mark, and a root too long for the mark to name, at whose keys nothing is
// made.
TEST_F(TeskRootIpcTest, WhatTheSegmentCannotHoldIsRefused) {
  std::string longRoot = root_.path();
  while (longRoot.size() < 1100) longRoot += "/" + std::string(200, 'd');
  struct Case {
    const char *name;
    std::function<bool()> arrange;
    std::string opened;
    std::string says;
  };
  const Case cases[] = {
      {"a segment too small for the mark",
       [&] { return InChild([&] { return shmget(root_key_shm_, 100, IPC_CREAT | IPC_EXCL | 0600) >= 0; }); },
       root_.path(), " of sandbox root " + root_.path() + " is 100 bytes, not 4096: not used"},
      {"a root too long for the mark", [&] { return fs::create_directories(longRoot); }, longRoot,
       "the sandbox root " + longRoot + " is longer than the 1023 bytes its key store's objects can name"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.arrange());
    const AtKeys before = ObjectsOf(c.opened);
    TeskRootObjects o;
    std::string why;
    EXPECT_FALSE(TeskRootObjectsOpen(c.opened.c_str(), &o, &why));
    TeskRootObjectsClose(&o);
    EXPECT_NE(why.find(c.says), std::string::npos) << why;
    EXPECT_EQ(ObjectsOf(c.opened), before);
    RemoveObjects(ObjectsOf(c.opened));
  }
}

// What a release removes: the caller's own objects of the root it names, once none of the root's
// processes has them attached; anything else stays, said in one line.
TEST_F(TeskRootIpcTest, ReleaseRemovesOnlyTheNamedRootsUnusedObjects) {
  const std::string &root = root_.path();
  TeskRootObjects attached;
  std::unique_ptr<RootProcess> running;
  std::unique_ptr<RootLooker> looker;
  struct Case {
    const char *name;
    std::function<bool()> arrange;
    std::function<std::string()> released;  // the path released
    std::string says;                       // empty: released
    bool needsRoot = false;
  };
  const Case cases[] = {
      {"the root's own objects, unused", [&] { return MakeObjects(root); }, [&] { return root; }, ""},
      {"nothing at the keys", [] { return true; }, [&] { return root; }, ""},
      {"attached by another process of the root",
       [&] {
         running = std::make_unique<RootProcess>(root);
         return running->open();
       },
       [&] { return root; }, "are in use: its segment (key " + KeyHex(root_key_shm_)},
      // Another release reading the marks of this user's segments meanwhile: a look, waited out.
      {"looked at by another process while it is released",
       [&] {
         if (!MakeObjects(root)) return false;
         looker = std::make_unique<RootLooker>(root);
         return looker->looking();
       },
       [&] { return root; }, ""},
      // A clean-up of what this process used.
      {"attached by this process alone", [&] { return TeskRootObjectsOpen(root.c_str(), &attached, nullptr); },
       [&] { return root; }, ""},
      {"a missing path whose keys meet the root's", [&] { return MakeObjects(root) && !CollidingRoot(false).empty(); },
       [&] { return other_; }, "belongs to the sandbox root " + root + " ("},
      {"another user's objects", [&] { return MakeObjectsAs(kNobody, root); }, [&] { return root; },
       "belongs to " + UserNamed(kNobody), true},
      {"a segment that names no root",
       [&] { return MakeUnmarkedSegment(root_key_shm_); },
       [&] { return root; }, "names no sandbox root"},
      {"a semaphore set other than the one the segment names", [&] { return ReplaceSem(root); }, [&] { return root; },
       "is not the one its segment names"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && geteuid() != 0) continue;  // only root can plant user 65534's objects
    ASSERT_TRUE(c.arrange());
    const AtKeys before = ObjectsOf(root);
    std::string why;
    const std::string path = c.released();
    const int rc = TeskRootObjectsRelease(path.c_str(), &why);
    if (c.says.empty()) {
      EXPECT_EQ(rc, 0) << why;
      EXPECT_EQ(ObjectsOf(root), (AtKeys{-1, -1}));
    } else {
      EXPECT_EQ(rc, 1);
      EXPECT_NE(why.find(c.says), std::string::npos) << why;
      EXPECT_EQ(why.find('\n'), std::string::npos) << why;
      EXPECT_EQ(ObjectsOf(root), before);
    }
    TeskRootObjectsClose(&attached);
    running.reset();
    looker.reset();
    RemoveObjects(ObjectsOf(root));
  }
}

// A look at the segment that outlasts the release's wait (a process attached read-only for longer than a
// release's look takes: one of the root's, reading it) is no look to wait out: the objects are in use,
// kept and named by who holds them. The wait is set short for the case.
TEST_F(TeskRootIpcTest, ALookThatOutlastsTheWaitKeepsTheObjects) {
  struct ShortWait {
    int was = TEST_TeskRootObjectsSetLookWait(50);
    ~ShortWait() { TEST_TeskRootObjectsSetLookWait(was); }
  } wait;
  const std::string &root = root_.path();
  ASSERT_TRUE(MakeObjects(root));
  const AtKeys before = ObjectsOf(root);
  {
    RootLooker looker(root, /*outlasts=*/true);
    ASSERT_TRUE(looker.looking());
    std::string why;
    EXPECT_EQ(TeskRootObjectsRelease(root.c_str(), &why), 1);
    EXPECT_NE(why.find("are in use: its segment (key " + KeyHex(root_key_shm_)), std::string::npos) << why;
    EXPECT_NE(why.find("by process " + std::to_string(looker.pid())), std::string::npos) << why;
    EXPECT_EQ(ObjectsOf(root), before);
  }
  RemoveObjects(ObjectsOf(root));
}

// A process of another IPC namespace (another test run's agent: root's runs have one each) that maps a
// segment of the same id at the same key holds another segment: a release in this namespace neither
// names it nor waits on it. Each case in new namespaces on both sides, whose first segments both take
// id 0.
TEST_F(TeskRootIpcTest, AProcessOfAnotherIpcNamespaceHoldsNoneOfItsObjects) {
  const std::string &root = root_.path();
  std::unique_ptr<RootProcess> running;
  std::unique_ptr<RootLooker> looker;
  struct Case {
    const char *name;
    std::function<bool()> arrange;  // in this namespace, after the root's objects are made
    bool released;                  // else kept, in use by `running` alone
  };
  const Case cases[] = {
      // Another release reading the marks of this user's segments meanwhile: a look, waited out.
      {"looked at by another process while it is released",
       [&] {
         looker = std::make_unique<RootLooker>(root);
         return looker->looking();
       },
       true},
      {"attached by a process of the root",
       [&] {
         running = std::make_unique<RootProcess>(root);
         return running->open();
       },
       false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    OwnIpcNamespace ns;
    // A namespace of its own needs root (CAP_SYS_ADMIN) and a kernel that grants unshare: without one
    // no same-id pair can be made, and the skip says which was missing.
    if (!ns.why().empty()) GTEST_SKIP() << ns.why();
    OtherNamespaceWriter other(root_key_shm_);
    ASSERT_TRUE(MakeObjects(root));
    ASSERT_TRUE(c.arrange());
    const AtKeys before = ObjectsOf(root);
    ASSERT_EQ(other.id(), before.shm) << "the first segments of two new IPC namespaces have different ids here";
    std::string why;
    const int rc = TeskRootObjectsRelease(root.c_str(), &why);
    if (c.released) {
      EXPECT_EQ(rc, 0) << why;
      EXPECT_EQ(ObjectsOf(root), (AtKeys{-1, -1}));
    } else {
      EXPECT_EQ(rc, 1);
      EXPECT_NE(why.find(" is attached 1 time(s), by process " + std::to_string(running->pid()) + " ("),
                std::string::npos)
          << why;
      EXPECT_EQ(why.find(std::to_string(other.pid())), std::string::npos) << why;
      EXPECT_EQ(ObjectsOf(root), before);
    }
    running.reset();
    looker.reset();
    RemoveObjects(ObjectsOf(root));
  }
}

// A root moved (mv) while its programs ran left its objects at its old path's keys: a release of the
// moved root finds them by its folder (device and inode) and removes them as the old path's own, once
// unused. Those of another folder, another user's and the ones at the root's own keys are left to
// their owners and to the release by the root's keys; a segment removed while still attached is
// passed over.
TEST_F(TeskRootIpcTest, AMovedRootsObjectsAreReleasedByItsFolder) {
  const std::string &root = root_.path();
  const std::string moved = MovedRoot("moved");
  std::unique_ptr<RootProcess> running;
  struct Case {
    const char *name;
    std::function<bool()> arrange;  // before root is moved
    bool move;                      // root moved to `moved`; else `moved` made as another folder
    std::string says;               // the start of the line when kept (status 1); empty: status 0
    bool left;                      // the objects at root's keys stay
    bool needsRoot = false;
  };
  const Case cases[] = {
      {"the moved root's objects, unused", [&] { return MakeObjects(root); }, true, "", false},
      {"attached by a process of the moved root",
       [&] {
         running = std::make_unique<RootProcess>(root);
         return running->open();
       },
       true,
       "the key-store objects that sandbox root " + moved + " made as " + root +
           " (its path before it was moved; their segment at key " + KeyHex(root_key_shm_),
       true},
      {"another folder's objects", [&] { return MakeObjects(root); }, false, "", true},
      // Its segment goes with its last detach: nothing to release, nothing to say.
      {"a segment of the moved root removed while a process of it holds it",
       [&] {
         running = std::make_unique<RootProcess>(root);
         return running->open() && shmctl(ObjectsOf(root).shm, IPC_RMID, nullptr) == 0;
       },
       true, "", true},
      {"another user's objects that carry the folder", [&] { return MakeObjectsAs(kNobody, root); }, true, "", true,
       true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && geteuid() != 0) continue;  // only root can plant user 65534's objects
    ASSERT_TRUE(c.arrange());
    const AtKeys before = ObjectsOf(root);
    ASSERT_EQ(c.move ? rename(root.c_str(), moved.c_str()) : mkdir(moved.c_str(), 0700), 0);
    std::string why;
    const int rc = TeskRootObjectsReleaseMoved(moved.c_str(), &why);
    EXPECT_EQ(rc, c.says.empty() ? 0 : 1) << why;
    EXPECT_EQ(why.rfind(c.says, 0), 0u) << why;
    EXPECT_EQ(why.find('\n'), std::string::npos) << why;
    EXPECT_EQ(ObjectsOf(root), c.left ? before : (AtKeys{-1, -1}));
    running.reset();
    ASSERT_EQ(c.move ? rename(moved.c_str(), root.c_str()) : rmdir(moved.c_str()), 0);
    RemoveObjects(ObjectsOf(root));
  }
  // The root's own objects, at its own keys, are the release by its keys' to remove.
  ASSERT_TRUE(MakeObjects(root));
  const AtKeys own = ObjectsOf(root);
  std::string why;
  EXPECT_EQ(TeskRootObjectsReleaseMoved(root.c_str(), &why), 0) << why;
  EXPECT_EQ(ObjectsOf(root), own);
}

// A segment whose mark carries the root's folder under a relative path (a process that opened the root
// by a name relative to its folder) is never released by the folder: the path does not say which root
// it keys, and an empty one would key the node's own objects.
TEST_F(TeskRootIpcTest, AMovedReleaseTakesNoMarkOfARelativePath) {
  const fs::path root = root_.path();
  const std::string relative = root.filename().string();
  EXPECT_TRUE(InChild([&] { return chdir(root.parent_path().c_str()) == 0 && MakeObjects(relative); }));
  const AtKeys made = ObjectsOf(relative);
  if (made.shm >= 0 && made.sem >= 0) {
    std::string why;
    EXPECT_EQ(TeskRootObjectsReleaseMoved(root.c_str(), &why), 0) << why;
    EXPECT_EQ(why, "");
    EXPECT_EQ(ObjectsOf(relative), made);
  } else {
    ADD_FAILURE() << "no objects made at the keys of " << relative;
  }
  RemoveObjects(ObjectsOf(relative));
}

// A test run's folder releases what its roots left: the objects of a root there, and of one removed or
// moved away (named by its path), once unused. What a process still uses, a root beside the folder (its
// name the folder's and more), a mark of a relative path and another user's objects stay; so does a
// mark that carries a folder of the run's but names a path outside it (a root moved in, or a folder that
// took the inode of a removed root's: inodes are reused), said. A segment removed while a process still
// has it attached is nobody's leftover: passed over, never said to be kept.
TEST_F(TeskRootIpcTest, ARunsFolderReleasesWhatItsRootsLeft) {
  const std::string run = root_.path() + "/run";
  const std::string beside = root_.path() + "/run-beside";
  // Passable by user 65534, whose objects one case plants in a root below (the mode set whatever the
  // umask takes from mkdir's).
  ASSERT_EQ(chmod(root_.path().c_str(), 0711), 0);
  ASSERT_EQ(mkdir(run.c_str(), 0700), 0);
  ASSERT_EQ(chmod(run.c_str(), 0711), 0);
  ASSERT_EQ(mkdir(beside.c_str(), 0700), 0);
  std::unique_ptr<RootProcess> running;
  struct Case {
    const char *name;
    std::string root;               // made with its objects, then arranged
    std::function<bool()> arrange;  // after the objects are made
    std::string keys;               // the path whose keys hold them
    bool released;
    std::string says;  // the start of the line when kept (status 1); @ID@ the segment's id
    bool needsRoot = false;
  };
  const std::string in = run + "/nrv_agent.a";
  const std::string outside = root_.path() + "/outside";
  const std::string link = run + "/link";
  const Case cases[] = {
      {"a root left in the folder", in, [] { return true; }, in, true, ""},
      {"a root removed from the folder", in, [&] { return rmdir(in.c_str()) == 0; }, in, true, ""},
      {"a root moved out of the folder", in, [&] { return rename(in.c_str(), outside.c_str()) == 0; }, in, true, ""},
      {"a root moved into the folder, or a folder there that took a removed root's inode", outside,
       [&] { return rename(outside.c_str(), in.c_str()) == 0; }, outside, false,
       "the key store's shared-memory segment at key " + KeyHex(TeskIpcKeyOf(outside.c_str(), TESK_SHM_KEY)) +
           " (id @ID@) of sandbox root " + outside + " carries the folder " + in + " (device "},
      {"a root's segment removed while its process holds it", in,
       [&] {
         running = std::make_unique<RootProcess>(in);
         return running->open() && shmctl(ObjectsOf(in).shm, IPC_RMID, nullptr) == 0;
       },
       in, false, ""},
      {"a root whose process runs", in,
       [&] {
         running = std::make_unique<RootProcess>(in);
         return running->open();
       },
       in, false, "the key-store objects that a sandbox root of " + run + " left stay: the key store's objects of sandbox root " + in + " are in use"},
      {"a root beside the folder", beside + "/r", [] { return true; }, beside + "/r", false, ""},
      {"a root outside the folder", outside, [] { return true; }, outside, false, ""},
      // Links below the folder are not followed: a link there to a folder outside takes nothing of it.
      {"a root outside that a link in the folder leads to", outside,
       [&] { return symlink(outside.c_str(), link.c_str()) == 0; }, outside, false, ""},
      {"another user's root in the folder", in, [] { return true; }, in, false, "", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && geteuid() != 0) continue;  // only root can plant user 65534's objects
    ASSERT_EQ(mkdir(c.root.c_str(), 0700), 0);
    ASSERT_TRUE(c.needsRoot ? MakeObjectsAs(kNobody, c.root) : MakeObjects(c.root));
    ASSERT_TRUE(c.arrange());
    const AtKeys before = ObjectsOf(c.keys);
    std::vector<std::string> released;
    std::string why;
    const int rc = TeskRootObjectsReleaseWithin(run.c_str(), &released, &why);
    std::string says = c.says;
    if (const size_t at = says.find("@ID@"); at != std::string::npos) says.replace(at, 4, std::to_string(before.shm));
    EXPECT_EQ(rc, says.empty() ? 0 : 1) << why;
    EXPECT_EQ(why.rfind(says, 0), 0u) << why;
    EXPECT_EQ(why.find('\n'), std::string::npos) << why;
    if (c.released) {
      EXPECT_EQ(ObjectsOf(c.keys), (AtKeys{-1, -1}));
      EXPECT_EQ(released, std::vector<std::string>{"the key store's objects of sandbox root " + c.keys +
                                                   " (its segment at key " +
                                                   KeyHex(TeskIpcKeyOf(c.keys.c_str(), TESK_SHM_KEY)) + ", id " +
                                                   std::to_string(before.shm) + ")"});
    } else {
      EXPECT_EQ(ObjectsOf(c.keys), before);
      EXPECT_EQ(released, std::vector<std::string>{});
    }
    running.reset();
    RemoveObjects(ObjectsOf(c.keys));
    unlink(link.c_str());
    for (const std::string &made : {in, outside, beside + "/r"}) rmdir(made.c_str());
  }
  // A mark that carries a folder of the run's by a relative path.
  const fs::path relative = fs::path(in).filename();
  ASSERT_EQ(mkdir(in.c_str(), 0700), 0);
  EXPECT_TRUE(InChild([&] { return chdir(run.c_str()) == 0 && MakeObjects(relative); }));
  const AtKeys made = ObjectsOf(relative);
  std::vector<std::string> released;
  std::string why;
  EXPECT_EQ(TeskRootObjectsReleaseWithin(run.c_str(), &released, &why), 0) << why;
  EXPECT_EQ(released, std::vector<std::string>{});
  EXPECT_EQ(ObjectsOf(relative), made);
  RemoveObjects(made);
  // No folder, or one not named by an absolute path.
  for (const std::string &named : {run + "/missing", std::string("run")}) {
    SCOPED_TRACE(named);
    EXPECT_EQ(TeskRootObjectsReleaseWithin(named.c_str(), &released, &why), 1);
    EXPECT_NE(why, "");
  }
}

// A root's key is never a key of the node's own objects nor IPC_PRIVATE, not even for a root whose hash
// gives one.
TEST_F(TeskRootIpcTest, NoRootTakesTheNodesKeys) {
  struct Case {
    uint32_t fixedKey;
    uint32_t hash;
  };
  constexpr Case kCases[] = {{TESK_SHM_KEY, TESK_SHM_KEY},       {TESK_SHM_KEY, TESK_PROC_LOCK_KEY},
                             {TESK_SHM_KEY, 0},                  {TESK_PROC_LOCK_KEY, TESK_PROC_LOCK_KEY},
                             {TESK_PROC_LOCK_KEY, TESK_SHM_KEY}, {TESK_PROC_LOCK_KEY, 0}};
  auto raw = [](const std::string &root, uint32_t fixedKey) {
    std::string bytes = root;
    for (int i = 0; i < 4; ++i) bytes += static_cast<char>(fixedKey >> (8 * i));
    return tesk_test::FnvOf(bytes);
  };
  // An ordinary root's key is its hash.
  EXPECT_EQ(static_cast<uint32_t>(TeskIpcKeyOf(root_.path().c_str(), TESK_SHM_KEY)), raw(root_.path(), TESK_SHM_KEY));
  for (const Case &c : kCases) {
    SCOPED_TRACE(KeyHex(static_cast<key_t>(c.fixedKey)) + " hashing to " + KeyHex(static_cast<key_t>(c.hash)));
    const std::string root = tesk_test::RootHashingTo("/tmp/r", c.fixedKey, c.hash);
    ASSERT_FALSE(root.empty());
    ASSERT_EQ(raw(root, c.fixedKey), c.hash);
    const key_t key = TeskIpcKeyOf(root.c_str(), c.fixedKey);
    for (key_t never : {static_cast<key_t>(TESK_SHM_KEY), static_cast<key_t>(TESK_PROC_LOCK_KEY), IPC_PRIVATE}) {
      EXPECT_NE(key, never);
    }
  }
}

}  // namespace
