// Files made by minisign 0.11, for the tests of the signature codec.
#pragma once

#include <string_view>

namespace zpa {

// The message the signatures sign.
inline constexpr std::string_view kSignedText = "hello\n";
// Made by minisign 0.11 (`-G -W`, then `-S` of "hello\n" with the trusted
// comment "fixture").
inline constexpr std::string_view kPub =
    "untrusted comment: minisign public key B445422405C73E6A\n"
    "RWRqPscFJEJFtGkq8T6cUvsmPJcVTEn4F/+Z8M7Tn9TChouR0XG7qU3z\n";
inline constexpr std::string_view kSig =
    "untrusted comment: signature from minisign secret key\n"
    "RURqPscFJEJFtO+h5GW634aGozOoqg4VjqBHcqoC0dKwpweHlQMTdIIli6u+H/"
    "YtmvThbAOelgkSGkCC+DbuhHw1MJ7mxrTQRwM=\n"
    "trusted comment: fixture\n"
    "D/i0+bUa2ojcjgjlcVi30n0wTfMxpjPocGcmp9D2jhoerWYTuxI7JO8dsvHqzlAKKyflztGEbPI6FUC/7MbPBA==\n";
inline constexpr std::string_view kKey =
    "untrusted comment: minisign encrypted secret key\n"
    "RWQAAEIyAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAaj7HBSRCRbTx8h7cPMpi"
    "uog8YcCtz0Y26EKe/vdUmvssWNvNadNFDmkq8T6cUvsmPJcVTEn4F/+Z8M7Tn9TChouR0XG7qU3zAAAAAAAAAAAAAAAA"
    "AAAAAAAAAAAAAAAAAAAAAAAAAAA=\n";

// The same message signed by the same key with `-l` (legacy, over the whole
// file), trusted comment "legacy".
inline constexpr std::string_view kLegacySig =
    "untrusted comment: signature from minisign secret key\n"
    "RWRqPscFJEJFtIVkPoe3gvs+KJbn1arz77KQYE3Tk1T5H5I5E+Q0/9K85+ucQ7R9hXxaXpMbAZ5klEczjEclTFDBqz1WLAiXtwI=\n"
    "trusted comment: legacy\n"
    "Im0zbO+0obk5HggyOWZAzsCMY56lYJRGukLWNUZU7FRKuJclbNGhx0BOz3bGZUAua+5ElbsMdIHMhoYGCd9QCg==\n";

}  // namespace zpa
