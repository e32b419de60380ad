// The table of who may change a sandbox root, root_others_cases.txt, run against the programs' rule:
// the walk along a root's way (nrv_path_walk.h) with the folder and link rules (nrv_root_others.h),
// through nrv_root_judge. The scripts' rule (sandbox/root.sh) runs the same table
// (tests/sandbox_scripts).
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "nrv_path_walk.h"
#include "nrv_root_start.h"
#include "root_test_support.h"

namespace {

using namespace nrv_root_test;

// One row of root_others_cases.txt, the table of who may change a root that the scripts' rule
// (sandbox/root.sh, tests/sandbox_scripts) is run against too; its header says what the fields hold.
struct OthersRow {
  std::string name, as, judge, mark, verdict;
  std::vector<std::string> folders;  // OWNER:GROUP:MODE[+ENTRY...] or link:OWNER each
};

std::vector<OthersRow> ReadOthersRows() {
  std::vector<OthersRow> rows;
  std::ifstream in(std::string(NRV_SOURCE_DIR) + "/libs/rootpath/root_others_cases.txt");
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> f;
    for (size_t at = 0;;) {
      const size_t bar = line.find('|', at);
      f.push_back(line.substr(at, bar - at));
      if (bar == std::string::npos) break;
      at = bar + 1;
    }
    if (f.size() != 6) {
      rows.push_back({line, "(not 6 fields)", "", "", "", {}});
      continue;
    }
    OthersRow r{f[0], f[1], f[2], f[4], f[5], {}};
    std::istringstream words(f[3]);
    for (std::string w; words >> w;) r.folders.push_back(w);
    rows.push_back(r);
  }
  return rows;
}

// Whether text is want, where want's one "{*}" (if any) stands for a word without blanks.
bool MatchesWithAName(const std::string &want, const std::string &text) {
  const size_t at = want.find("{*}");
  if (at == std::string::npos) return want == text;
  const std::string head = want.substr(0, at), tail = want.substr(at + 3);
  if (text.size() <= head.size() + tail.size() || text.compare(0, head.size(), head) != 0 ||
      text.compare(text.size() - tail.size(), tail.size(), tail) != 0) {
    return false;
  }
  return text.substr(head.size(), text.size() - head.size() - tail.size()).find(' ') == std::string::npos;
}

// Whether the group gid holds an account other than uid (and root), by the account database: a row
// whose own group may write assumes it holds none, as a user's own group does.
bool GroupShared(gid_t gid, uid_t uid) {
  bool shared = false;
  setpwent();
  for (struct passwd *pw; !shared && (pw = getpwent()) != nullptr;) {
    shared = pw->pw_gid == gid && pw->pw_uid != uid && pw->pw_uid != 0;
  }
  endpwent();
  const struct group *gr = getgrgid(gid);
  for (char **m = gr != nullptr ? gr->gr_mem : nullptr; !shared && m != nullptr && *m != nullptr; ++m) {
    const struct passwd *pw = getpwnam(*m);
    shared = pw == nullptr || (pw->pw_uid != uid && pw->pw_uid != 0);
  }
  return shared;
}


// Runs a program found on PATH with its standard output and error gathered in *out: its exit status,
// 127 when it could not be run.
int RunTool(const std::vector<std::string> &argv, std::string *out) {
  int fds[2];
  if (pipe(fds) != 0) return 127;
  const pid_t pid = fork();
  if (pid < 0) return 127;
  if (pid == 0) {
    dup2(fds[1], 1);
    dup2(fds[1], 2);
    close(fds[0]);
    close(fds[1]);
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(fds[1]);
  *out = ReadToEnd(fds[0]);
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return 128;
  return WEXITSTATUS(status);
}

// The table's group "listed", made for the run under a name of its own, with user nobody as its one
// listed member, so that it is no one's primary group; removed when the object goes, whatever the rows'
// outcome.
class ListedGroup {
 public:
  ListedGroup() = default;
  ListedGroup(const ListedGroup &) = delete;
  ListedGroup &operator=(const ListedGroup &) = delete;
  ~ListedGroup() {
    std::string out;
    if (!name_.empty()) (void)RunTool({"groupdel", name_}, &out);
  }
  // Made at the first call. false, why in *why, where it cannot be.
  bool Make(std::string *why) {
    if (made_) return true;
    std::random_device random;
    std::string out;
    for (int tries = 0; tries < 8 && name_.empty(); ++tries) {
      char name[32];
      snprintf(name, sizeof name, "nrvlisted%08x", random());
      const int rc = RunTool({"groupadd", name}, &out);
      if (rc == 0) name_ = name;
      else if (rc != 9) break;  // 9: the name is taken
    }
    const struct group *gr = name_.empty() ? nullptr : getgrnam(name_.c_str());
    if (gr == nullptr) {
      *why = "groupadd: " + out;
      return false;
    }
    gid_ = gr->gr_gid;
    if (RunTool({"gpasswd", "-a", "nobody", name_}, &out) != 0) {
      *why = "gpasswd: " + out;
      return false;
    }
    made_ = true;
    return true;
  }
  gid_t gid() const { return gid_; }
  std::string Phrase() const { return name_ + " (" + std::to_string(gid_) + ")"; }

 private:
  std::string name_;
  gid_t gid_ = 0;
  bool made_ = false;
};

// Whether a folder's token ("me:mine:755+d.g.rwx") has an entry of the owning group's (access or
// default) that lets it write.
bool GivesOwningGroupWrite(const std::string &token) {
  std::istringstream entries(token);
  std::string e;
  std::getline(entries, e, '+');  // OWNER:GROUP:MODE
  while (std::getline(entries, e, '+')) {
    if (e.rfind("d.", 0) == 0) e = e.substr(2);
    if (e.size() == 5 && e.rfind("g.", 0) == 0 && e[3] == 'w') return true;
  }
  return false;
}

// "user NAME's (UID)", as a verdict names an owner.
std::string OwnerPhrase(uid_t uid) {
  const struct passwd *pw = getpwuid(uid);
  return pw != nullptr ? "user " + std::string(pw->pw_name) + "'s (" + std::to_string(uid) + ")"
                       : "user " + std::to_string(uid) + "'s";
}

void Fill(std::string &text, const std::string &slot, const std::string &with) {
  for (size_t at; (at = text.find(slot)) != std::string::npos;) text.replace(at, slot.size(), with);
}

// One row's way laid under base: its folders, ACLs and links, for the row's user (judge, judge_group).
struct Laid {
  std::string way;       // the path the judge is given, through the links' names
  std::string real;      // the real path of the last folder
  std::string expected;  // the verdict, its slots filled but {*} and {m}
  bool others = false;   // names an account but me and mine: runs as root only
  bool own_group_writes = false;
  std::string skip;      // why the row cannot run on this machine
};

class RowLayer {
 public:
  RowLayer(uid_t judge, gid_t judge_group, bool as_root, ListedGroup *listed)
      : judge_(judge), judge_group_(judge_group), as_root_(as_root), listed_(listed) {}

  void Lay(const OthersRow &r, const std::string &base, Laid *out) {
    out->way = out->real = base;
    out->expected = r.verdict;
    bool in_place = false;  // the next folder is the target a link was made to, at out->real
    for (size_t n = 0; n < r.folders.size(); ++n) {
      const std::string &w = r.folders[n], slot = "{" + std::to_string(n + 1) + "}";
      const std::string name = "/d" + std::to_string(n + 1);
      if (w.rfind("link:", 0) == 0) {
        ASSERT_LT(n + 1, r.folders.size()) << "a link is never last";
        const std::string owner = w.substr(5), link = out->real + name;
        const std::string target = base + "/t" + std::to_string(n + 2);
        out->others |= owner != "me";
        ASSERT_EQ(0, symlink(target.c_str(), link.c_str())) << link;
        const uid_t uid = Uid(owner);
        if (as_root_) ASSERT_EQ(0, lchown(link.c_str(), uid, uid == judge_ ? judge_group_ : uid)) << link;
        Fill(out->expected, slot, link);
        out->way += name;
        out->real = target;
        in_place = true;
        continue;
      }
      const size_t plus = w.find('+');
      const std::string folder = w.substr(0, plus);
      const size_t c1 = folder.find(':'), c2 = folder.rfind(':');
      ASSERT_TRUE(c1 != std::string::npos && c2 != c1) << w;
      const std::string owner = folder.substr(0, c1), group = folder.substr(c1 + 1, c2 - c1 - 1);
      const mode_t mode = static_cast<mode_t>(std::stoul(folder.substr(c2 + 1), nullptr, 8));
      out->others |= owner != "me" || group != "mine";
      out->own_group_writes |= group == "mine" && ((mode & S_IWGRP) != 0 || GivesOwningGroupWrite(w));
      if (!in_place) {
        out->real += name;
        out->way += name;
      }
      in_place = false;
      const std::string &path = out->real;
      ASSERT_EQ(0, mkdir(path.c_str(), 0700)) << path;
      gid_t gid = 0;
      if (!Gid(group, &gid, &out->skip)) return;
      if (as_root_) ASSERT_EQ(0, lchown(path.c_str(), Uid(owner), gid)) << path;
      ASSERT_EQ(0, chmod(path.c_str(), mode)) << path;
      if (plus != std::string::npos && !Acl(w.substr(plus + 1), path, out)) return;
      Fill(out->expected, slot, path);
    }
    Fill(out->expected, "{my}", OwnerPhrase(judge_));
    if (out->expected.find("{g}") != std::string::npos) Fill(out->expected, "{g}", listed_->Phrase());
  }

 private:
  uid_t Uid(const std::string &who) const {
    return who == "me" ? judge_ : who == "root" ? 0 : who == "nobody" ? 65534 : static_cast<uid_t>(std::stoul(who));
  }

  bool Gid(const std::string &who, gid_t *gid, std::string *skip) {
    if (who == "listed") {
      if (!as_root_) return true;  // the row runs as root only
      if (!listed_->Make(skip)) return false;
      *gid = listed_->gid();
      return true;
    }
    *gid = who == "mine" ? judge_group_ : who == "root" ? 0 : who == "nogroup" ? 65534 : static_cast<gid_t>(std::stoul(who));
    return true;
  }

  // Applies the entries ("u.nobody.rwx+d.u.nobody.rwx+m.r-x") to path with setfacl, after its mode.
  bool Acl(const std::string &entries, const std::string &path, Laid *out) {
    std::string acl;
    for (size_t at = 0; at <= entries.size();) {
      size_t end = entries.find('+', at);
      if (end == std::string::npos) end = entries.size();
      std::string e = entries.substr(at, end - at);
      at = end + 1;
      std::string one;
      if (e.rfind("d.", 0) == 0) {
        one = "d:";
        e = e.substr(2);
      }
      const size_t dot = e.find('.'), last = e.rfind('.');
      EXPECT_NE(std::string::npos, dot) << e;
      if (dot == std::string::npos) return false;
      const std::string tag = e.substr(0, dot), perms = e.substr(last + 1);
      const std::string who = dot == last ? "" : e.substr(dot + 1, last - dot - 1);
      if (who.empty()) {
        // An entry without WHO: the owner's, the owning group's, the mask or others'.
        EXPECT_TRUE(tag == "u" || tag == "g" || tag == "m" || tag == "o") << e;
        one += tag + "::" + perms;
      } else if (tag == "u") {
        out->others |= who != "me";
        one += "u:" + std::to_string(Uid(who)) + ":" + perms;
      } else if (tag == "g") {
        out->others |= who != "mine";
        gid_t gid = 0;
        if (!Gid(who, &gid, &out->skip)) return false;
        one += "g:" + std::to_string(gid) + ":" + perms;
      } else {
        ADD_FAILURE() << "only a u or g entry names someone: " << e;
        return false;
      }
      acl += (acl.empty() ? "" : ",") + one;
    }
    if (!as_root_ && out->others) return true;  // the row runs as root only
    std::string said;
    const int rc = RunTool({"setfacl", "-m", acl, path}, &said);
    if (rc == 127) {
      out->skip = "setfacl is missing (Debian package acl)";
      return false;
    }
    if (rc != 0 && said.find("not supported") != std::string::npos) {
      out->skip = "the file system refuses ACLs: " + said;
      return false;
    }
    EXPECT_EQ(0, rc) << "setfacl -m " << acl << " " << path << ": " << said;
    return rc == 0;
  }

  const uid_t judge_;
  const gid_t judge_group_;
  const bool as_root_;
  ListedGroup *listed_;
};

// Every row of the table, judged by the programs' rule: each row's way (folders, ACLs, links) made below
// a folder of this test's (mode 0700; for a row user 65534 judges, a folder of that user's own, which no
// other account can pass either: the rows open folders to every account), then judged in a child as the
// row's user: a root
// row by nrv_root_judge, its verdict's reason being what the refusal says after "is refused: "; an
// "above" row by the walk alone (nrv_path_walk), as a folder something is to be made in. Rows that name
// another account run as root only.
TEST_F(RootNames, WhoCouldChangeARootDecidesWhetherItIsTaken) {
  const bool as_root = geteuid() == 0;
  std::string nobodys, error;
  if (as_root) {
    nobodys = NrvMakeTempDirFor("rows_", 65534, 65534, &error);
    ASSERT_NE("", nobodys) << error;
  }
  const std::vector<OthersRow> rows = ReadOthersRows();
  ASSERT_FALSE(rows.empty());
  const std::string canary = t_ + "/canary";
  std::ofstream(canary) << "canary\n";
  ListedGroup listed;
  int judged = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    const OthersRow &r = rows[i];
    SCOPED_TRACE(r.name);
    ASSERT_TRUE(r.as == "root" || r.as == "above") << r.as;
    const uid_t judge = r.judge == "nobody" ? 65534 : geteuid();
    const gid_t judge_group = r.judge == "nobody" ? 65534 : getegid();
    if (judge != geteuid() && !as_root) continue;
    const std::string base = (judge != geteuid() ? nobodys : t_) + "/row" + std::to_string(i);
    ASSERT_EQ(0, mkdir(base.c_str(), 0711));
    ASSERT_EQ(0, chmod(base.c_str(), 0711));
    ASSERT_TRUE(NrvClosedAbove(base, 65534, &error)) << error;
    Laid laid;
    laid.others = r.judge != "me" || (r.mark != "file" && r.mark != "link" && r.mark != "folder" && r.mark != "-");
    RowLayer(judge, judge_group, as_root, &listed).Lay(r, base, &laid);
    if (HasFatalFailure()) return;
    if (!as_root && laid.others) continue;
    if (!laid.skip.empty()) {
      printf("SKIP %s: %s\n", r.name.c_str(), laid.skip.c_str());
      continue;
    }
    if (laid.own_group_writes && GroupShared(judge_group, judge)) {
      printf("SKIP %s: the group %u of user %u holds another account\n", r.name.c_str(), judge_group, judge);
      continue;
    }
    const std::string mark = laid.real + "/.norvane_sandbox";
    if (r.as == "above") {
      ASSERT_EQ("-", r.mark);
    } else if (r.mark == "link") {
      fs::create_symlink(canary, mark);
    } else if (r.mark == "folder") {
      fs::create_directory(mark);
    } else {
      ASSERT_TRUE(NrvMarkRoot(laid.real));
      const uid_t uid = r.mark == "root" ? 0 : r.mark == "nobody" ? 65534 : judge;
      if (as_root) ASSERT_EQ(0, lchown(mark.c_str(), uid, uid == 0 ? 0 : 65534)) << mark;
    }
    std::string expected = laid.expected;
    Fill(expected, "{m}", mark);
    const std::string said = InChild([&] {
      if (judge != geteuid() && (setgroups(0, nullptr) != 0 || setgid(judge_group) != 0 || setuid(judge) != 0)) {
        return std::string("(no user switch)");
      }
      if (r.as == "above") {
        const NrvWalk w = nrv_path_walk(laid.way, NrvWalkJudge::kAbove, geteuid());
        return w.err != 0 ? "(error " + std::to_string(w.err) + ")" : w.fault.empty() ? "taken: " + w.real : w.fault;
      }
      NrvRootVerdict v = nrv_root_judge(laid.way.c_str(), kMustExist);
      return v.refused ? v.refusal : "taken: " + v.root;
    });
    if (expected == "taken") {
      EXPECT_EQ("taken: " + laid.real, said);
    } else if (r.as == "above") {
      EXPECT_TRUE(MatchesWithAName(expected, said)) << "want: " << expected << "\nsaid: " << said;
    } else {
      const std::string want = "prog: not started: sandbox root " + laid.way + " (NORVANE_ROOT" +
                               (laid.real != laid.way ? "; real path " + laid.real : "") + ") is refused: " + expected +
                               OwnRule(judge);
      EXPECT_TRUE(MatchesWithAName(want, said)) << "want: " << want << "\nsaid: " << said;
    }
    ++judged;
  }
  EXPECT_EQ("canary\n", [&] {
    std::ifstream in(canary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }());
  // Skipped only when every row was passed over: a user other than root runs none of the rows that name
  // another account, and none of this user's where its own group holds another account.
  if (judged == 0) GTEST_SKIP() << "no row of root_others_cases.txt runs as this user";
}

}  // namespace
