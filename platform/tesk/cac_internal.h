// OpenSSL objects behind the algorithm ids; shared by the cac_*.cpp files only.
#pragma once

#include <openssl/evp.h>

#include "cac.h"
#include "ulsec.h"

const EVP_CIPHER *OpensslSymmAlgToOpensslAlg(uint32_t id);
const EVP_MD *OpensslDigestAlgToOpensslAlg(uint32_t id);
const EVP_MD *OpensslHmacAlgToOpensslAlg(uint32_t id);
const EVP_MD *OpensslPbkdf2AlgToOpensslAlg(uint32_t id);
