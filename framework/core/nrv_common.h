// Small file helpers of the framework core.
#pragma once

#include <stdio.h>

#include "utility/nrv_types.h"

namespace nrv_frm {

#define NRV_SAFE_FOPEN_PATH_MAX 512u

// Opens file_path with mode_str into *fp (null on failure; errno as the failing call left it): a path
// that does not exist is opened as given (so that it can be created); an existing one is resolved to
// its canonical absolute path first (links, "." and ".." resolved), and one whose resolved path is
// longer than 512 characters is refused. Nothing for a null fp; *fp null for a null path or mode.
void SAFE_FOPEN_FUNC(FILE **fp, const char *file_path, const char *mode_str);

// 8 bytes of the kernel's random device. 0; -1 (logged) for a null pointer or a failed open or read.
nrv_int nrv_get_urandom(nrv_u64 *random_value);

}  // namespace nrv_frm
