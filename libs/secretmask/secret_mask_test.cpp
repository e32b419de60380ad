#include "secret_mask.h"

#include <gtest/gtest.h>

namespace {

struct Case {
  const char *text;
  const char *shown;
};

// Each text through a masking, against what it must show.
template <size_t N>
void ExpectShown(std::string (*mask)(std::string_view), const Case (&cases)[N]) {
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(mask(c.text), c.shown);
  }
}

TEST(SecretName, NamesThatSaySecret) {
  struct Case {
    const char *name;
    bool secret;
  };
  constexpr Case cases[] = {
      {"password", true},         {"user_password", true},   {"ADMIN_PWD", true},      {"--password", true},
      {"ftpNorvanePasswd", true}, {"passphrase", true},      {"client_secret", true},  {"iam_token", true},
      {"Credentials", true},      {"kms_address", true},     {"tesk_kdf_constant", true}, {"private_key", true},
      {"privateKey", true},       {"apikey", true},          {"MASTER-KEY", true},     {"rsa.root.key", true},
      {"accessKey", true},        {"awsAccessKey", true},    {"key", false},           {"--key", false},
      {"type_key", false},        {"shm_key", false},        {"rss_hash_key", false},  {"hash_key_type", false},
      {"network_key", false},     {"NETWORK_KEY", false},    {"monkey", false},        {"driver_key", false},
      {"ssl.cipher", false},      {"skms_x", false},         {"pool_name", false},     {"", false},
      {"--", false},              {"pass", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(nrv_secret_name(c.name), c.secret);
  }
  EXPECT_STREQ(nrv_secret_shown("user_pwd", "abc"), NRV_SECRET_SHOWN);
  EXPECT_STREQ(nrv_secret_shown("user", "abc"), "abc");
  EXPECT_STREQ(nrv_secret_shown(nullptr, "abc"), "abc");
}

TEST(MaskSecretFields, EachFormOfABody) {
  constexpr Case cases[] = {
      // JSON members, at any depth, of every kind of value; the text stays JSON.
      {R"({"password":"abc123","user":"admin"})", R"({"password":"*****","user":"admin"})"},
      {R"({"ServerIpPort":"3:80","Message":{"name":"n","password":"s3cr3t"}})",
       R"({"ServerIpPort":"3:80","Message":{"name":"n","password":"*****"}})"},
      {"{\"Password\" :\t\"a\\\"b\" , \"x\":1}", "{\"Password\" :\t\"*****\" , \"x\":1}"},
      {R"({"token":12345,"n":2})", R"({"token":"*****","n":2})"},
      {R"({"credential":{"u":"a","p":["x}"]},"n":1})", R"({"credential":"*****","n":1})"},
      {R"({"apiKey":["k1","k2"],"keys":["a"]})", R"({"apiKey":"*****","keys":["a"]})"},
      {R"({"pass\u0077ord":"abc"})", R"({"pass\u0077ord":"*****"})"},
      {R"({"apiKey\u0000x":"abc"})", R"({"apiKey\u0000x":"*****"})"},  // the name a reader keeps ends at the NUL
      {R"({"key":"osd_num","value":"3"})", R"({"key":"osd_num","value":"3"})"},
      {R"(["password","abc"])", R"(["password","abc"])"},
      {R"({"password":"abc)", R"({"password":"*****")"},
      // name=value inside a string value.
      {R"({"uri_params":"user=a&password=b c"})", R"({"uri_params":"user=a&password=***** c"})"},
      // name=value, name: value and "name value" words.
      {"password=abc user=x", "password=***** user=x"},
      {"--password=abc --user x", "--password=***** --user x"},
      {"--password abc --user x", "--password ***** --user x"},
      {"passwd = 'a b' next", "passwd = '*****' next"},
      {"secret: abc", "secret: *****"},
      {"get_info_collect_key_passwd 0123abcd", "get_info_collect_key_passwd *****"},
      {"\"password=abc", "\"password=*****"},
      {"password=", "password="},
      {"the password, please", "the password, please"},
      {"rss_hash_key=6d:5a type_key=ssd", "rss_hash_key=6d:5a type_key=ssd"},
      {"", ""},
  };
  ExpectShown(nrv_mask_secret_fields, cases);
}

// A JSON text written inside a string is read as JSON, at any depth of strings, and keeps its escapes; a
// record of running text loses no word around the secret.
TEST(MaskSecretFields, TextInsideStringsAndAroundASecret) {
  constexpr Case cases[] = {
      {R"({"body":"{\"password\":\"abc\"}"})", R"({"body":"{\"password\":\"*****\"}"})"},
      {R"({"body":"{\"token\":123,\"n\":1}"})", R"({"body":"{\"token\":\"*****\",\"n\":1}"})"},
      {R"({"body":"{\"apiKey\":[\"k\"]}"})", R"({"body":"{\"apiKey\":\"*****\"}"})"},
      {R"({"a":"{\"b\":\"{\\\"secret\\\":\\\"x\\\"}\"}"})", R"({"a":"{\"b\":\"{\\\"secret\\\":\\\"*****\\\"}\"}"})"},
      {R"({"body":"{\"pass\u0077ord\":\"a\\\"b\",\"user\":\"u\"}"})",
       R"({"body":"{\"pass\u0077ord\":\"*****\",\"user\":\"u\"}"})"},
      {R"(['{"password":"abc"}'])", R"(['{"password":"*****"}'])"},
      {R"({"msg":"it's password=ab'cd ef"})", R"({"msg":"it's password=***** ef"})"},
      {R"({"body":"{'password':'abc'}"})", R"({"body":"{'password':'*****'}"})"},
      {R"({"body":"{\"user\":\"a\"}"})", R"({"body":"{\"user\":\"a\"}"})"},
      // Running text: a plain word that says secret names no field; a value ends where another field begins.
      {"get token failed for node1", "get token failed for node1"},
      {"Password expired, ask again", "Password expired, ask again"},
      {"user:admin,password:abc,ip:1.2.3.4", "user:admin,password:*****,ip:1.2.3.4"},
      {"user=a&password=b&ip=c", "user=a&password=*****&ip=c"},
      {"token=abc; node=n1", "token=*****; node=n1"},
      {"password=a,b c", "password=***** c"},
      {"password=a,'b':c", "password=*****,'b':c"},
      {"--token abc", "--token *****"},
      {"adminPwd abc", "adminPwd *****"},
  };
  ExpectShown(nrv_mask_secret_fields, cases);
}

// Every value by its length, names kept, for a message handed whole to another service, JSON or not.
TEST(MaskJsonValues, EveryValueByItsLength) {
  constexpr Case cases[] = {
      {R"({"user_pass":"abc","pass":"x","privKey":"kk"})", R"({"user_pass":"***","pass":"*","privKey":"**"})"},
      {R"({"name":"password","value":"Hunter2"})", R"({"name":"********","value":"*******"})"},
      {R"({"a":{"b":{"pin":"1234"}},"n":[ "x", 12, true, null ]})",
       R"({"a":{"b":{"pin":"****"}},"n":[ "*", "**", "****", "****" ]})"},
      {R"({"pin":918273645})", R"({"pin":"*********"})"},
      {R"({"body":"{\"password\":\"ab\"}","u":"\u0041b"})", R"({"body":"*****************","u":"**"})"},
      {R"(["password","abc"])", R"(["********","***"])"},
      {R"({"ServerIpPort":"3:7","Message":{"k":"v"}})", R"({"ServerIpPort":"***","Message":{"k":"*"}})"},
      // Not JSON: a name only inside an object, after "{" or ",", before ":".
      {R"({"secret":"abc)", R"({"secret":"***")"},
      {R"({"token": Hunter2:x})", R"({"token": "*******":"*"})"},
      {R"({'password':'abc'})", R"({'password':"***"})"},
      {R"({"a" "b":"c"})", R"({"*" "*":"*"})"},
      {"user:admin,password:abc", R"("****":"*****","********":"***")"},
      {"", ""},
  };
  ExpectShown(nrv_mask_json_values, cases);
}

}  // namespace
