// bench_stats_cycle [runs]: the statistics cycle's two text-heavy steps against awk doing the same, side
// by side in one run, on one CPU (the last one, or NRV_BENCH_CPU) that awk and its pipe share.
//
// 1. The values of 124 watched disks from a 16 MiB iostat.out of appended blocks: the cycle's reading of
//    the file's last block and its lookup and parse of each disk's line, against
//    `tac iostat.out | awk` printing the same disks' lines of the last block.
// 2. A 131,072-character get_volume_iostat_all answer matched with a 2,500-volume attach list in 128
//    pools and summed per pool and for the node, against awk doing the same join and sums over the
//    answer and the attach list as files.
//
// Prints the median of each side, their ratio (awk time / ours: above 1 means faster than awk) and the
// load average at the start and the end. Exit 2 when a side gives a wrong result.
#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "report/disk_iostat.h"
#include "report/pool_iostat.h"
#include "report/stat_parse.h"
#include "report/stat_state.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kDisks = 124;
constexpr size_t kFileBytes = 16u << 20;
constexpr int kVolumes = 2500;
constexpr int kPools = 128;

std::string LoadAvg() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

int PinToOneCpu() {
  const char *env = getenv("NRV_BENCH_CPU");
  int cpu = env != nullptr ? atoi(env) : static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)) - 1;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  return sched_setaffinity(0, sizeof set, &set) == 0 ? cpu : -1;
}

std::string Disk(int i) {
  std::string name = "sd";
  name += static_cast<char>('a' + i / 26);
  name += static_cast<char>('a' + i % 26);
  return name;
}

std::string Block(int seq) {
  std::string b = "avg-cpu:  %user   %nice %system %iowait  %steal   %idle\n           3.1    0.0    1.2    0.4    0.0   95.3\n\n"
                   "Device:         rrqm/s   wrqm/s     r/s     w/s    rkB/s    wkB/s avgrq-sz avgqu-sz   await r_await w_await  svctm  %util\n";
  char line[256];
  for (int i = 0; i < kDisks; ++i) {
    snprintf(line, sizeof line, "%-12s %8.2f %8.2f %7.2f %7.2f %8.2f %8.2f %8.2f %8.2f %7.2f %7.2f %7.2f %6.2f %6.2f\n",
             Disk(i).c_str(), 0.0, 1.0, 10.0 + i, 20.0 + seq % 7, 400.0, 800.0, 64.0, 0.1, 2.5, 1.0, 3.0, 0.2, 55.0);
    b += line;
  }
  return b + "\n";
}

template <typename F>
double MedianMs(int runs, F &&f) {
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    auto a = Clock::now();
    f();
    t.push_back(std::chrono::duration<double, std::milli>(Clock::now() - a).count());
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

std::string Run(const std::string &cmd) {
  std::string out;
  FILE *p = popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

}  // namespace

int main(int argc, char **argv) {
  int runs = argc > 1 ? atoi(argv[1]) : 21;
  if (runs < 1) runs = 21;
  int cpu = PinToOneCpu();
  char dir[] = "/tmp/bench_stats_cycle_XXXXXX";
  if (mkdtemp(dir) == nullptr) return 1;
  const std::string iostat = std::string(dir) + "/iostat.out";
  const std::string answer_file = std::string(dir) + "/answer";
  const std::string attach_file = std::string(dir) + "/attach";
  std::string load_before = LoadAvg();

  // ---- 1. the disks of the last block ----
  {
    std::string text;
    for (int seq = 0; text.size() < kFileBytes; ++seq) text += Block(seq);
    std::ofstream(iostat, std::ios::binary) << text;
  }
  std::vector<std::string> devs;
  std::string dev_list;
  for (int i = 0; i < kDisks; ++i) {
    devs.push_back(Disk(i));
    dev_list += (i ? " " : "") + devs.back();
  }
  double sum_ours = 0;
  int parsed = 0;
  double ours_disks = MedianMs(runs, [&] {
    std::string block;
    parsed = 0;
    sum_ours = 0;
    if (stat_read_last_block(iostat.c_str(), "avg-cpu", &block) != 0) return;
    for (const std::string &d : devs) {
      disk_stat_info v{};
      std::string_view line = get_iostat_out(block, "avg-cpu", d);
      if (line.data() != nullptr && stat_parse_device_line(line, kIostatClassic, &v) == 0) {
        ++parsed;
        sum_ours += v.r_iops;
      }
    }
  });
  const std::string tac = "tac '" + iostat + "' | awk -v devs='" + dev_list +
                          "' 'BEGIN { n = split(devs, d, \" \"); for (i = 1; i <= n; i++) w[d[i]] = 1 } "
                          "/^avg-cpu/ { exit } ($1 in w) { print }'";
  std::string awk_out;
  double awk_disks = MedianMs(runs, [&] { awk_out = Run(tac); });
  double sum_awk = 0;
  int awk_lines = 0;
  {
    std::istringstream in(awk_out);
    std::string name;
    double c2, c3, r_iops;
    std::string rest;
    while (in >> name >> c2 >> c3 >> r_iops) {
      std::getline(in, rest);
      ++awk_lines;
      sum_awk += r_iops;
    }
  }

  // ---- 2. the volume answer joined with the attach list ----
  std::vector<vbs_attach_info> volumes(kVolumes);
  std::string attach_text;
  for (int i = 0; i < kVolumes; ++i) {
    vbs_attach_info &v = volumes[i];
    snprintf(v.vol_name, sizeof v.vol_name, "volume-%05d", i);
    snprintf(v.dev_name, sizeof v.dev_name, "/dev/vd%05d", i);
    v.pool_id = static_cast<nrv_u32>(i % kPools);
    attach_text += std::string(v.dev_name + 5) + " " + std::to_string(v.pool_id) + "\n";
  }
  std::string answer;
  char entry[128];
  for (int i = 0; answer.size() < STAT_VOLUME_ANSWER_LEN - 64; ++i) {
    int n = snprintf(entry, sizeof entry, "vd%05d,%d.5,%d.25,%d.00,%d.00,%d.50,%d.25,%d.75|", i % (kVolumes + 50),
                     i % 90, i % 70, i % 900, i % 700, 1 + i % 9, i % 5, i % 7);
    if (answer.size() + static_cast<size_t>(n) > STAT_VOLUME_ANSWER_LEN - 1) break;
    answer.append(entry, static_cast<size_t>(n));
  }
  std::ofstream(answer_file, std::ios::binary) << answer;
  std::ofstream(attach_file, std::ios::binary) << attach_text;
  double ours_volumes = MedianMs(runs, [&] {
    stat_clear_working_tables();
    stat_add_volume_answer(answer, volumes);
  });
  const std::string join =
      "awk 'NR == FNR { pool[$1] = $2; next } "
      "{ n = split($0, e, \"|\"); for (i = 1; i <= n; i++) { if (e[i] == \"\") continue; split(e[i], f, \",\"); "
      "if (!(f[1] in pool) || f[6] <= 0) continue; p = pool[f[1]]; vols[p]++; r[p] += f[2]; "
      "w[p] += f[3]; rk[p] += f[4]; wk[p] += f[5]; aw[p] += f[6]; ra[p] += f[7]; wa[p] += f[8] } } "
      "END { for (p in vols) { nv += vols[p]; printf \"%d:%d,%d,%d,%d,%d,%.2f,%.2f,%.2f\\n\", p, vols[p], r[p], "
      "w[p], rk[p], wk[p], aw[p], ra[p], wa[p] } print \"node\", nv }' '" +
      attach_file + "' '" + answer_file + "'";
  std::string join_out;
  double awk_volumes = MedianMs(runs, [&] { join_out = Run(join); });
  nrv_u32 node_volumes = g_cluster_stat_info.iostat_info.volume_num;
  size_t at = join_out.find("node ");
  nrv_u32 awk_node = at == std::string::npos ? 0 : static_cast<nrv_u32>(atoi(join_out.c_str() + at + 5));
  std::string load_after = LoadAvg();

  printf("cpu %d, load average before: %s, after: %s, %d runs each (medians)\n", cpu, load_before.c_str(),
         load_after.c_str(), runs);
  printf("disks:   ours %.3f ms, tac|awk %.3f ms, ratio %.1f (%d disks, %d lines by awk, iostat.out %zu MiB)\n",
         ours_disks, awk_disks, awk_disks / ours_disks, parsed, awk_lines, kFileBytes >> 20);
  printf("volumes: ours %.3f ms, awk %.3f ms, ratio %.1f (%zu-character answer, %d volumes in %d pools, %u "
         "volumes summed by both)\n",
         ours_volumes, awk_volumes, awk_volumes / ours_volumes, answer.size(), kVolumes, g_pool_stat_info.pool_num,
         node_volumes);
  std::string rm = std::string("rm -rf '") + dir + "'";
  (void)system(rm.c_str());
  if (parsed != kDisks || awk_lines != kDisks || sum_ours != sum_awk || node_volumes != awk_node) {
    fprintf(stderr, "results differ: disks %d/%d sums %.1f/%.1f volumes %u/%u\n", parsed, awk_lines, sum_ours, sum_awk,
            node_volumes, awk_node);
    return 2;
  }
  return 0;
}
