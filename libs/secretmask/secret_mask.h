// Values of secret-named fields kept out of log lines.
//
// A request body or one of its fields may reach a log line (a JSON body, key=value records, a command's
// words); the value of a field whose name says it holds a secret is shown as "*****" instead. One name
// rule for every such line, the configuration readers' and the command checks' included.
//
// Pure functions on the caller's data: any thread.
#pragma once

#include <string>
#include <string_view>

#define NRV_SECRET_SHOWN "*****"

// True when a field of this name holds a secret. Case is ignored, and so are leading dashes ("--password").
// A name is secret when it
// - contains "passw", "pwd", "passphrase", "secret", "token" or "credential";
// - begins with "kms_", "iam_", "wqv_" or "tesk_" (the key-management settings);
// - ends in "key" after a word naming key material: private, access, api, master, root, work, session,
//   shared, auth, sign, enc, encrypt, crypt, crypto, cipher, hmac, ssh ("private_key", "accessKey",
//   "apikey", "MASTER-KEY"). "key" alone, and a key that names a record or a setting ("type_key",
//   "shm_key", "rss_hash_key"), are shown: their values are names that diagnosis needs.
bool nrv_secret_name(std::string_view name);

// NRV_SECRET_SHOWN when name is a secret's (above), else value. Null name: value.
const char *nrv_secret_shown(const char *name, const char *value);

// text with the value of every secret-named field replaced by NRV_SECRET_SHOWN, in the forms a body takes:
// - a JSON member, "name": value: a string value becomes "*****", an object, array or other value
//   becomes "*****" in quotes or not as it was a string or not;
// - name=value and name: value (blanks allowed around the sign; the name may be quoted): the value runs to
//   the next blank, or to its closing quote when it begins with one;
// - a secret name followed by blanks and a word ("--password abc"): that word.
// Texts inside a quoted string are read for the last two forms too ("uri_params": "user=a&password=b").
// Other bytes are copied as they are; a quote without its closing quote counts as a plain character.
std::string nrv_mask_secret_fields(std::string_view text);
