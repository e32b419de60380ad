// Values of secret-named fields kept out of log lines.
//
// A request body or one of its fields may reach a log line (a JSON body, key=value records, a command's
// words); the value of a field whose name says it holds a secret is shown as "*****" instead. One name
// rule for every such line, the configuration readers' and the command checks' included. A message the
// agent hands whole to another service, whose names say nothing the agent can rely on, is shown with
// every value as stars (nrv_mask_json_values).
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
//   the next blank, to its closing quote when it begins with one, or to a ",", ";" or "&" that another
//   name=value or name: value follows ("user:a,password:b,ip:c" keeps "ip:c");
// - an option or a name made of words followed by blanks and a word ("--password abc",
//   "get_info_collect_key_passwd abc"): that word. A plain word of running text is no name: "get token
//   failed" stays as it is.
// The content of a quoted string is decoded and read the same way, so that a JSON text or a record written
// inside a string ({"body":"{\"password\":\"abc\"}"}, "user=a&password=b") is masked too; the string
// keeps the escapes it was written with. Other bytes are copied as they are; a quote without its closing
// quote counts as a plain character.
std::string nrv_mask_secret_fields(std::string_view text);

// text, a JSON text handed whole to another service, with every value shown by its length alone: no name
// rule can tell which of such a message's members holds a secret. Each string, number, true, false, null
// or other bare word that is not a member's name becomes as many stars as it has characters (a string's
// decoded), in quotes; names, objects and arrays keep their shape, at any depth. A text that is not JSON
// is read the same way: a name is a string or word directly inside an object, after its "{" or a ",",
// followed by ":"; anything else is a value, an unclosed string running to the text's end.
std::string nrv_mask_json_values(std::string_view text);
