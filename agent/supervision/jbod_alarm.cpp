// The JBOD-manager alarm is not part of this build yet.
#include "supervision_seams.h"
#include "utility/oru_log.h"

void send_jbod_resume_alarm() { ORU_LOG(ORU_LOG_ERROR, "jbod resume alarm not available in this build"); }
