/*
 * Checks the trust policy's functions on in-memory policies, without a store on disk: id pattern
 * globbing and validity, app or store id rules, the policy file's text round trip and the errors a
 * hand-edited file draws, the reading of older-layout pins, and publisher authorization. Keys come
 * from keyWith, so one byte picks both a key id and key bytes, and a test gives two keys one id by
 * copying Id alone. Policies are written with TrustPolicyText and then edited as text, so the
 * cases depend on the writer's exact layout and indentation.
 */
#include "trust/trust_policy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zpa {
namespace {

// Two such keys differ in the first byte of their ids only, but in every byte of their key bytes;
// the comment is printable, so each key made here passes the comment checks.
PublicKey keyWith(uint8_t first) {
  PublicKey key;
  key.Id = {first, 2, 3, 4, 5, 6, 7, 8};
  key.Key.fill(first);
  key.Comment = "key " + std::to_string(first);
  return key;
}

TEST(IDPatterns, MatchAndValidity) {
  struct Case {
    const char* pattern;
    const char* id;
    bool matches;
  };
  // "com.example.*" takes "com.example." because a star may match nothing; "com.*.app" refuses
  // "com.app" because after "com." the text has no ".app" left, however far the star backtracks.
  const Case cases[] = {
      {"com.example.*", "com.example.app", true},
      {"com.example.*", "com.example.", true},
      {"com.example.*", "com.examplex.app", false},
      {"com.example.*", "org.com.example.app", false},
      {"*", "anything.at.all", true},
      {"*.app", "com.example.app", true},
      {"*.app", "com.example.apps", false},
      {"com.*.app", "com.a.b.app", true},
      {"com.*.app", "com.app", false},
      {"a*b*c", "axxbyyc", true},
      {"a*b*c", "axxbyy", false},
      {"com.example.app", "com.example.app", true},
      {"com.example.app", "com.example.appx", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IDPatternMatches(c.pattern, c.id), c.matches) << c.pattern << " " << c.id;
  }
  for (const char* good : {"*", "com.example.*", "a_b-c.*"}) {
    EXPECT_TRUE(ValidIDPattern(good)) << good;
  }
  // Refused in turn for being empty, for an upper-case letter, for "/", for "?", which is no
  // wildcard here, and for 65 bytes, one over the limit.
  const std::vector<std::string> bad = {"", "Com.*", "com/*", "com.example.?",
                                        std::string(65, 'a')};
  for (const std::string& pattern : bad) {
    EXPECT_FALSE(ValidIDPattern(pattern)) << pattern;
  }
}

// Pins are kept by store id, which may be six bytes longer than a package id.
TEST(IDPatterns, AppOrStoreIds) {
  // 64 bytes; with the prefix it is 70, so that store id passes only because the prefix is cut
  // before ValidAppID judges the rest.
  const std::string longest = "com." + std::string(60, 'a');
  for (const std::string& id : {std::string("a.b.c"), std::string("zorva.a.b"), longest,
                                "zorva." + longest, std::string("zorva.ab")}) {
    EXPECT_TRUE(ValidAppOrStoreID(id)) << id;
  }
  // The third leaves 65 bytes after the prefix. "zorva.ab" passed above while "ab" fails here, so
  // it is accepted as a package id itself, not through its prefix.
  for (const std::string& id : {std::string("ab"), std::string("-zorva"), "zorva." + longest + "a",
                                std::string("zorva.A.b"), std::string("Com.x.y")}) {
    EXPECT_FALSE(ValidAppOrStoreID(id)) << id;
  }
}

TEST(TrustPolicyFile, WritesWhatItReads) {
  TrustPolicy policy;
  PublicKey tabbed = keyWith(9);
  // PrintableComment must let a tab and UTF-8 through, or this key would not read back.
  tabbed.Comment = "key\t9 \xC3\xA9";  // a tab and UTF-8, as a key file may hold
  policy.Keys.push_back(TrustedKey{tabbed, {"org.*"}});
  policy.Keys.push_back(TrustedKey{keyWith(1), {"com.example.*", "net.x"}});
  // Key 1 is trusted, so its pin is written without publicKey and refilled from the trusted key on
  // reading; key 5 is not, so its pin carries the whole key in the file.
  policy.Pins["zorva.com.example.app"] = PinTo(keyWith(1));
  // A pin outlives its key's trust, whole.
  policy.Pins["zorva.org.gone"] = PinTo(keyWith(5));
  const std::string text = TrustPolicyText(policy);
  Result<TrustPolicy> read = ParseTrustPolicy(text, "policy.json");
  ASSERT_TRUE(read) << read.error().message();
  // Byte-for-byte equality also shows the writer sorts keys: key 9 was pushed first, yet it is
  // written second.
  EXPECT_EQ(TrustPolicyText(*read), text);
  ASSERT_EQ(read->Keys.size(), 2u);
  EXPECT_EQ(read->Keys[0].Key.Id, keyWith(1).Id);  // in key id order: "0807060504030201" first
  EXPECT_EQ(read->Keys[1].Key.Comment, tabbed.Comment);
  EXPECT_EQ(read->Pins.at("zorva.com.example.app"), PinTo(keyWith(1)));
  EXPECT_EQ(read->Pins.at("zorva.org.gone"), PinTo(keyWith(5)));
  ASSERT_TRUE(ParseKeyIdText(KeyIdText(keyWith(1).Id)));
  EXPECT_EQ(*ParseKeyIdText(KeyIdText(keyWith(1).Id)), keyWith(1).Id);
}

TEST(TrustPolicyFile, RefusesWhatItCannotTrust) {
  TrustPolicy one;
  one.Keys.push_back(TrustedKey{keyWith(1), {"com.*"}});
  const std::string good = TrustPolicyText(one);
  const std::string id = KeyIdText(keyWith(1).Id);
  // Replaces the first occurrence of from in the good text; a from that is absent fails the test
  // by itself.
  auto with = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
  };
  struct Case {
    std::string text;
    std::string message;
  };
  const std::string pin = "{\"id\": \"a.b.c\", \"keyId\": \"" + id + "\"}";
  const size_t keyStart = good.find("{\n      \"keyId\"");
  // Cuts the single key object out of the written text, from its opening brace to the line closing
  // the keys array, so a copy can be listed ahead of it.
  const std::string keyObject = good.substr(keyStart, good.find("\n  ],") - keyStart);
  // Messages are matched as substrings. The duplicate key is reported at keys[1] because the copy
  // goes in front and the original is met second; the twice-pinned app uses a pin with no
  // publicKey, as older policies wrote.
  const Case cases[] = {
      {"", "policy.json: EOF"},
      {"[]", "policy.json: not a JSON object"},
      {"{\"schema\": 1, \"keys\": []}", "policy.json: pins is missing"},
      {good + "{}", "policy.json: more than one JSON value"},
      {with("\"schema\": 1", "\"schema\": 2"), "policy.json: schema 2 is not 1"},
      {with("\"pins\": []", "\"pins\": [], \"extra\": 1"), "policy.json: unknown field \"extra\""},
      {with("\"keyId\": \"" + id, "\"keyId\": \"0000000000000000"),
       "is not the id of its public key"},
      {with("\"com.*\"", "\"COM.*\""), "policy.json: keys[0]: id pattern \"COM.*\""},
      {with("\"ids\": [\n        \"com.*\"\n      ]", "\"ids\": []"),
       "ids must list at least one pattern"},
      {with("\"comment\": \"key 1\"", "\"comment\": \"a\\u001b[2J\""),
       "comment holds a control character"},
      {with("\"pins\": []", "\"pins\": [{\"id\": \"a.b.c\", \"keyId\": \"xyz\"}]"),
       "policy.json: pins[0]: keyId \"xyz\" is not 16 hexadecimal digits"},
      {with("\"pins\": []", "\"pins\": [" + pin + ", " + pin + "]"),
       "pins[1]: a.b.c is pinned twice"},
      {with("\"keys\": [", "\"keys\": [" + keyObject + ","),
       "keys[1]: key " + id + " is listed twice"},
  };
  for (const Case& c : cases) {
    Result<TrustPolicy> read = ParseTrustPolicy(c.text, "policy.json");
    ASSERT_FALSE(read) << c.text;
    EXPECT_NE(read.error().message().find(c.message), std::string::npos)
        << read.error().message() << "\nwanted: " << c.message;
  }
}

// Older policies kept pins by package id and named the key by its id alone:
// each pin is read under its store id, with the whole key of the trusted key
// of that id, or with no key when the policy holds none or two pins of one
// store id disagree.
TEST(TrustPolicyFile, ReadsOlderPinsByStoreIdAndWholeKey) {
  TrustPolicy keys;
  keys.Keys.push_back(TrustedKey{keyWith(1), {"com.*"}});
  keys.Keys.push_back(TrustedKey{keyWith(2), {"*"}});
  std::string text = TrustPolicyText(keys);
  auto pin = [](const std::string& id, uint8_t key) {
    return "{\"id\": \"" + id + "\", \"keyId\": \"" + KeyIdText(keyWith(key).Id) + "\"}";
  };
  const std::string noPins = "\"pins\": []";
  // com.a.app moves to its store id; the two com.b.app pins share a store id and agree; the two
  // com.c.app pins share one but name keys 1 and 2; key 7 is not trusted.
  text.replace(text.find(noPins), noPins.size(),
               "\"pins\": [" + pin("com.a.app", 1) + ", " + pin("com.b.app", 1) + ", " +
                   pin("zorva.com.b.app", 1) + ", " + pin("com.c.app", 1) + ", " +
                   pin("zorva.com.c.app", 2) + ", " + pin("com.gone.app", 7) + "]");
  Result<TrustPolicy> read = ParseTrustPolicy(text, "policy.json");
  ASSERT_TRUE(read) << read.error().message();
  // Six pins fold into four store ids, since the com.b and com.c pairs each fill one row.
  EXPECT_EQ(read->Pins.size(), 4u);
  EXPECT_EQ(read->Pins.at("zorva.com.a.app"), PinTo(keyWith(1)));
  EXPECT_EQ(read->Pins.at("zorva.com.b.app"), PinTo(keyWith(1)));
  EXPECT_FALSE(read->Pins.at("zorva.com.c.app").Key);
  EXPECT_FALSE(read->Pins.at("zorva.com.gone.app").Key);
  // Both keys are trusted and their patterns allow these ids, so only the keyless pin refuses
  // them.
  EXPECT_FALSE(AuthorizePublisher(*read, "com.c.app", keyWith(1).Id));
  EXPECT_FALSE(AuthorizePublisher(*read, "zorva.com.c.app", keyWith(2).Id));
  // Written again, every pin names its store id and its whole key, or says
  // it knows none: a pin left without a key is not given one by its id.
  Result<TrustPolicy> again = ParseTrustPolicy(TrustPolicyText(*read), "policy.json");
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(again->Pins, read->Pins);
  // Key 7 is appended out of order and the writer sorts it. Its pin was written with an empty
  // publicKey, so the reader does not hand it key 7's bytes.
  again->Keys.push_back(TrustedKey{keyWith(7), {"*"}});
  Result<TrustPolicy> trustedLater = ParseTrustPolicy(TrustPolicyText(*again), "policy.json");
  ASSERT_TRUE(trustedLater) << trustedLater.error().message();
  EXPECT_FALSE(trustedLater->Pins.at("zorva.com.gone.app").Key);
}

TEST(TrustPolicy, AuthorizesByTrustPatternAndPin) {
  TrustPolicy policy;
  policy.Keys.push_back(TrustedKey{keyWith(1), {"com.a.*"}});
  policy.Keys.push_back(TrustedKey{keyWith(2), {"*"}});
  policy.Pins["zorva.com.a.app"] = PinTo(keyWith(1));
  // Key 4 carries key 1's id with other key bytes: a pin names the whole key.
  PublicKey impostor = keyWith(4);
  impostor.Id = keyWith(1).Id;
  // Same id as key 1 but other key bytes, so PinnedKey::Is fails for key 1 even though the ids are
  // equal.
  policy.Pins["zorva.com.a.old"] = PinTo(impostor);
  EXPECT_TRUE(AuthorizePublisher(policy, "com.a.app", keyWith(1).Id));
  EXPECT_TRUE(AuthorizePublisher(policy, "com.a.new", keyWith(2).Id));  // allowed, not pinned
  struct Case {
    const char* id;
    uint8_t key;
    const char* message;
  };
  // zorva.com.a.app reaches the com.a.app pin through its store id; com.a.old gets the same-id
  // note because its pin has a Key and its Id equals the signer's.
  const Case cases[] = {
      {"com.a.app", 3, "which this store does not trust"},
      {"org.a.app", 1, "may not publish this id (it may publish com.a.*)"},
      {"com.a.app", 2, "but the app is pinned to key"},
      // Another package id of the same store id: the row hosts fetch.
      {"zorva.com.a.app", 2, "but the app is pinned to key"},
      {"com.a.old", 1, "(another key of the same id)"},
  };
  for (const Case& c : cases) {
    Result<const TrustedKey*> s = AuthorizePublisher(policy, c.id, keyWith(c.key).Id);
    ASSERT_FALSE(s) << c.id;
    // rfind at position 0 checks that the message begins with the package id as given and a colon.
    EXPECT_EQ(s.error().message().rfind(std::string(c.id) + ": ", 0), 0u) << s.error().message();
    EXPECT_NE(s.error().message().find(c.message), std::string::npos) << s.error().message();
    EXPECT_NE(s.error().message().find(KeyIdText(keyWith(c.key).Id)), std::string::npos);
  }
}

}  // namespace
}  // namespace zpa
