// The 4K logical-sector check and the post-scan filter shared by the device and user-mode scans.
#include <stdio.h>
#include <string.h>

#include <string>

#include "disk/board_identity.h"
#include "disk/dido_media.h"
#include "nrv_root.h"
#include "utility/oru_log.h"

namespace {
constexpr size_t kNameListLen = 4096;
constexpr uint16_t kSector4k = 4096;
constexpr uint16_t kSector512 = 512;
}  // namespace

// Puts '1' or '0' at value[index], which the caller must keep in range. A file that can't be
// opened or parsed counts as '0' and still returns 0; only a path too long for the buffer returns
// 1.
int CheckDiskLogicSectorIs4k(const char *diskName, shell_rsp *cmdRspOut, int index) {
  char path[256] = {0};
  int n = snprintf(path, sizeof path, "/sys/block/%s/queue/logical_block_size", diskName);
  if (n < 0 || n >= static_cast<int>(sizeof path)) {
    ORU_LOG(ORU_LOG_ERROR, "snprintf_s excute error.(diskName len: %d)", static_cast<int>(strlen(diskName)));
    return 1;
  }
  std::string rooted = nrv_rooted(path);
  char result = '0';
  FILE *f = fopen(rooted.c_str(), "re");
  if (f == nullptr) {
    ORU_LOG(ORU_LOG_DEBUG, "open %s fail, errno code: %d", path, errno);
  } else {
    int size = 0;
    if (fscanf(f, "%d", &size) != 1) {
      ORU_LOG(ORU_LOG_ERROR, "%s get sector size error.", path);
    } else if (size == kSector4k) {
      ORU_LOG(ORU_LOG_INFO, "%s 4k-disk.", diskName);
      result = '1';
    } else {
      ORU_LOG(ORU_LOG_DEBUG, "check ok! %s is not 4k-disk.", diskName);
    }
    fclose(f);
  }
  cmdRspOut->value[index] = result;
  return 0;
}

// Answers one character per name, in order: "sdd nvme0n1 " with a 4K nvme0n1 gives "01". Status is
// 1 from the start, so every early return leaves a failure behind, and value is complete only once
// status is 0.
int BatchCheckDiskLogicSectorIs4k(const char *diskNameAll, shell_rsp *cmdRspOut) {
  if (cmdRspOut == nullptr) return 1;
  cmdRspOut->status = 1;
  if (diskNameAll == nullptr || diskNameAll[0] == '\0') {
    ORU_LOG(ORU_LOG_ERROR, "parameter is invalid.");
    return 1;
  }
  if (strlen(diskNameAll) >= kNameListLen) {
    ORU_LOG(ORU_LOG_ERROR, "parameter size over 4096.");
    return 1;
  }
  std::string names(diskNameAll);
  int count = 0;
  size_t pos = 0;
  while (pos < names.size()) {
    size_t end = names.find(' ', pos);
    if (end == std::string::npos) end = names.size();
    // Leading, doubled and trailing blanks give empty pieces, which take no place in the answer.
    if (end > pos) {
      // Under 4096 bytes of text fit up to 2048 one-letter names, more than the answer holds.
      if (count >= SHELL_RSP_VALUE_LEN - 1) {
        ORU_LOG(ORU_LOG_ERROR, "CheckDiskLogicSectorIs4k execute error!");
        return 1;
      }
      std::string name = names.substr(pos, end - pos);
      if (CheckDiskLogicSectorIs4k(name.c_str(), cmdRspOut, count) != 0) {
        ORU_LOG(ORU_LOG_ERROR, "CheckDiskLogicSectorIs4k execute error!");
        return 1;
      }
      ++count;
    }
    pos = end + 1;
  }
  cmdRspOut->value[count] = '\0';
  cmdRspOut->status = 0;
  ORU_LOG(ORU_LOG_DEBUG, "check over, diskName(%s), value(%s).", diskNameAll, cmdRspOut->value);
  return 0;
}

// Works in two passes: the first builds the name list and notes each medium's place in the answer,
// the second judges, stamps the sector size and packs the survivors to the front of p_req->m. With
// no names the batch check fails, which is harmless: num 0 gives an empty result and 0.
int dido_filter_media(const dido_media_intf_t *media, int num, dido_media_query_all_req_t *p_req) {
  // The clamp keeps both answer_at and p_req->m within their 512 entries.
  if (num < 0) num = 0;
  if (num > DIDO_MAX_MEDIA_NUM) num = DIDO_MAX_MEDIA_NUM;
  std::string names;
  // The batch answer has one character per name, and a nameless medium (a RAID entry) adds none: keep
  // each medium's place in the answer, so that the media after it are not judged by a neighbour's size.
  int answer_at[DIDO_MAX_MEDIA_NUM];
  int named = 0;
  for (int i = 0; i < num; ++i) {
    const char *name = media[i].name;
    // A name may fill all 64 bytes with no terminator, hence strnlen here and the bounded %.*s in
    // the logs.
    size_t len = strnlen(name, DIDO_NAME_LEN);
    answer_at[i] = -1;
    // A name with a blank inside would be split into two and shift each later answer; left at -1,
    // it is taken as 512.
    if (len == 0 || memchr(name, ' ', len) != nullptr) continue;
    answer_at[i] = named++;
    if (names.size() + len + 1 > kNameListLen) {
      ORU_LOG(ORU_LOG_ERROR, "Build string fail, maybe space not enough, copiedBytes(%d), cur name(%.*s).",
              static_cast<int>(names.size()), static_cast<int>(len), name);
      // Nothing has been written to p_req yet, so the caller's record is unchanged on this path.
      return 1;
    }
    names.append(name, len);
    names.push_back(' ');
  }
  shell_rsp rsp{};
  // A failed batch check is no error: every medium is then taken as not 4K.
  bool checked = BatchCheckDiskLogicSectorIs4k(names.c_str(), &rsp) == 0 && rsp.status == 0;
  int out = 0;
  for (int i = 0; i < num; ++i) {
    dido_media_intf_t m = media[i];
    if (checked && answer_at[i] >= 0 && rsp.value[answer_at[i]] == '1') {
      // Only HDDs may stay with 4K sectors; a 4K medium of another type is dropped.
      if (!dido_is_hdd(m.type)) {
        ORU_LOG(ORU_LOG_INFO, "skip 4k disk: name(%.*s).", DIDO_NAME_LEN, m.name);
        continue;
      }
      m.logic_sector_size = kSector4k;
    } else {
      m.logic_sector_size = kSector512;
    }
    if (is_own_disk(static_cast<int>(m.phy_slot), m.type) != 0) continue;
    // Entries of p_req->m from out onward keep their old content, so readers must go by num.
    p_req->m[out++] = m;
  }
  p_req->num = out;
  return 0;
}

int remove_logic_4k_sector_disk(dido_media_query_all_req_t *p_req, const dido_media_query_all_req_t *p_query_all) {
  if (p_req == nullptr || p_query_all == nullptr) return 1;
  return dido_filter_media(p_query_all->m, p_query_all->num, p_req);
}
