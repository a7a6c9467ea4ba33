#pragma once

#include <string>

// One key of each kind and a token signed by each (claims {"sub":"alice","exp":4102444800}),
// made once with another JWT library; the black-box suite makes fresh ones on every run.
namespace quillbox::testing::sample {

inline const std::string kRsaN =
    "9-jwLq-AfQJQ5QewkpKV7ToQYhXAjd71TD2wmKgN-5Fe3mlSjSnanqemYPi0C1og98VbxygHULbLIx8Gz03joZq3wdFhv"
    "dhJ3s6BwqWoj2gH84xzUyY1lZXlnd3NeCOz3u1M7eJy49_Kb63k5CtJi47rYo5GMYys0v6eCMwwpXWvnPtERQQy8XUiA"
    "QvUUSLsHtwGSZGSEJCokHEP3uYrh7n4UldqOXWfkEpH0aS5KsfYOda1qMl2gPwH7HA3FVCNxDkKuImZUqWTqDHlXaO4c"
    "R6bJZNk2HITF8TCdx6g4nZd5LJxfmMKsZ-Ebz8Ota9PCRCHf-VGvgDTjFjg_5KrIw";
inline const std::string kRsaE = "AQAB";
inline const std::string kEcX = "U55w8pEX_RTey5BwRg7-q0h46IyN5XMGYp7ErInp_to";
inline const std::string kEcY = "-nJI1fl_NniFMUM6sk0J6lr_wSTdxGmAjgZ0DE-pGz4";
// "unit-test secret of 32 bytes...."
inline const std::string kSecret = "dW5pdC10ZXN0IHNlY3JldCBvZiAzMiBieXRlcy4uLi4";

inline const std::string kRs256Token =
    "eyJhbGciOiJSUzI1NiIsImtpZCI6InIxIiwidHlwIjoiSldUIn0."
    "eyJzdWIiOiJhbGljZSIsImV4cCI6NDEwMjQ0NDgwMH0."
    "KT0lQ5ib1S6zlPRVvNTxpmO-iCsXnbAqNbdUs4JABqVtv0pMgRoduSedhVymjytZoUCel_BOmLnMBjQsYnM1Oapedtts"
    "MicxryA7vatKY4RrgXhBdDEUptNEuB-Q9jg5Yoq5osf-proVx0IpcRZ42U7gkgZkPoLZCEAjjTpXSFnElECrgm5hFWct"
    "1kd8oBDc_PA7JqXDBOSeLHB2G12DiZhLzrPq-4V6iWxNzLatAdKqsUjmDQWtJHO37-3Q8z3a86D3tn1-zSi8ueDyDmGC"
    "JZiuA_5AFDz_R5gvI3GUY3fe1pcCF4t6CZOhSYRqmRwQ6h2znqmEeovmL8sQw1Fxjw";
inline const std::string kEs256Token =
    "eyJhbGciOiJFUzI1NiIsImtpZCI6ImUxIiwidHlwIjoiSldUIn0."
    "eyJzdWIiOiJhbGljZSIsImV4cCI6NDEwMjQ0NDgwMH0."
    "7CJTd5LekA530f7xVrJJhyvMxkNbo4cn0Sl5k7Wdm59lBfaHolqhi5ZvUsCxMogDyifGvezqhATs19mD0hrilw";
inline const std::string kHs256Token =
    "eyJhbGciOiJIUzI1NiIsImtpZCI6ImgxIiwidHlwIjoiSldUIn0."
    "eyJzdWIiOiJhbGljZSIsImV4cCI6NDEwMjQ0NDgwMH0.SjlouRCGOXrHsP2K9w0iXL4DhcpEFX4yIKyWSvlyOFU";

inline std::string rsaKey(const std::string& kid) {
  return R"({"kty":"RSA","kid":")" + kid + R"(","n":")" + kRsaN + R"(","e":")" + kRsaE + R"("})";
}
inline std::string ecKey(const std::string& kid) {
  return R"({"kty":"EC","crv":"P-256","kid":")" + kid + R"(","x":")" + kEcX + R"(","y":")" + kEcY +
         R"("})";
}
inline std::string secretKey(const std::string& kid) {
  return R"({"kty":"oct","kid":")" + kid + R"(","k":")" + kSecret + R"("})";
}
// The three keys under the kids their tokens name.
inline std::string sampleKeySet() {
  return R"({"keys":[)" + rsaKey("r1") + "," + ecKey("e1") + "," + secretKey("h1") + "]}";
}

}  // namespace quillbox::testing::sample
