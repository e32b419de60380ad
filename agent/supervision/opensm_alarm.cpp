// The OpenSM alarms per InfiniBand port are the network code's; not part of this build yet.
#include "supervision_seams.h"
#include "utility/oru_log.h"

void refresh_opensm_alarm_process(process_node_s *p_process) {
  ORU_LOG(ORU_LOG_ERROR, "opensm alarm refresh of %s not available in this build",
          p_process == nullptr ? "null" : p_process->process.para);
}

void recove_alarm_for_opensm(process_node_s *) { ORU_LOG(ORU_LOG_ERROR, "opensm alarm clears not available in this build"); }
