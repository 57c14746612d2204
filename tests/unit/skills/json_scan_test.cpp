// The quick readers of the list answer and the manifest: where they give a
// result it is the general reader's; where the text leaves their shape they
// give up, and the decoders' results stay those of the general reader.
#include "skills/json_scan.hpp"

#include <gtest/gtest.h>

#include <string>

#include "net/http.hpp"
#include "skills/client.hpp"
#include "skills/client_testing.hpp"
#include "skills/manifest.hpp"

// Records are built with designated initializers naming only the fields a
// case cares about.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace vr::skills {
namespace {

net::Response answer(std::string body) {
  net::Response r;
  r.status = 200;
  r.body = std::move(body);
  return r;
}

TEST(ScanListAnswer, ReadsTheUsualShapesAsTheDecoderDoes) {
  struct Case {
    const char* body;
    std::vector<Metadata> want;
  };
  const Case cases[] = {
      {R"({"skills":[{"id":"a","name":"alpha","version":3,"fileCount":2,"createdByRegistry":true}]})",
       {{.id = "a", .name = "alpha", .version = 3, .fileCount = 2, .createdByRegistry = true}}},
      {" \r\n\t{ \"skills\" : [ ] } ", {}},
      {"null", {}},
      {"{}", {}},
      {R"({"skills":null})", {}},
      {R"({"skills":[null,{}]})", {Metadata{}, Metadata{}}},
      {R"({"SKILLS":[{"ID":"x","Name":"n","VERSION":-4,"filecount":0,"CreatedByRegistry":false}]})",
       {{.id = "x", .name = "n", .version = -4}}},
      {R"({"skills":[{"id":null,"name":"b","version":null,"createdByRegistry":null}]})", {{.name = "b"}}},
      {R"({"skills":[{"id":"q\"\\\/\b\f\n\r\t","name":"ünï","version":999999999999999999}]})",
       {{.id = "q\"\\/\b\f\n\r\t", .name = "ünï", .version = 999999999999999999}}},
      {R"({"total":2,"next":null,"tags":["x",{"y":[1.5,-0,true,false]}],"skills":[{"id":"a","extra":{"k":[]}}]})",
       {{.id = "a"}}},
      // Members in other letter case are distinct names: the last one wins.
      {R"({"skills":[{"id":"a"}],"Skills":[{"id":"b"}]})", {{.id = "b"}}},
      {R"({"skills":[{"id":"a"}],"Skills":null})", {{.id = "a"}}},
      {R"({"skills":[{"id":"a","ID":"b"}]})", {{.id = "b"}}},
      {R"({"skills":[{"name":"\u00e9\u0026\uD83D\uDE00\u2028"}]})", {{.name = "é&\U0001F600\u2028"}}},
      // Only the first value counts.
      {R"({"skills":[{"id":"a"}]} trailing garbage {)", {{.id = "a"}}},
      // Text beyond ASCII in the last bytes, past the last whole eight.
      {R"({"skills":[],"n":"é"})", {}},
      {R"({"skills":[{"name":"x€"}]})", {{.name = "x€"}}},
  };
  for (const Case& c : cases) {
    auto quick = scanListAnswer(c.body);
    ASSERT_TRUE(quick.has_value()) << c.body;
    EXPECT_EQ(*quick, c.want) << c.body;
    auto full = decodeListAnswerByTree(answer(c.body));
    ASSERT_TRUE(full.has_value()) << c.body;
    EXPECT_EQ(*full, c.want) << c.body;
  }
}

TEST(ScanListAnswer, GivesUpOutsideItsShapeAndTheDecoderStillReadsIt) {
  struct Case {
    std::string body;
    std::vector<Metadata> want;  // the decoder's result
    std::string err;             // or its error
  };
  const Case cases[] = {
      // The same name twice: the tree keeps the first place and the last value.
      {R"({"skills":[{"id":"a","ID":"b","id":"c"}]})", {{.id = "b"}}, ""},
      {R"({"skills":[{"id":"a"}],"skills":null})", {}, ""},

      {R"({"skills":[{"id":"a","version":1.0}]})",
       {},
       "json: cannot unmarshal number 1.0 into ListResponse.skills.version of type int64"},
      {R"({"skills":[{"id":"a","version":9223372036854775807}]})", {{.id = "a", .version = 9223372036854775807}}, ""},
      {R"({"skills":[{"id":"a","version":01}]})", {}, "*"},
      {R"({"skills":[{"id":5}]})", {}, "json: cannot unmarshal number 5 into ListResponse.skills.id of type string"},
      {R"({"skills":[{"createdByRegistry":"yes"}]})",
       {},
       "json: cannot unmarshal string into ListResponse.skills.createdByRegistry of type bool"},
      {R"({"skills":[7]})", {}, "json: cannot unmarshal number 7 into ListResponse.skills of type Metadata"},
      {R"({"skills":{}})", {}, "json: cannot unmarshal object into ListResponse.skills of type array"},
      {R"(["a"])", {}, "json: cannot unmarshal array into the list response of type ListResponse"},
      {"\xEF\xBB\xBF{\"skills\":[{\"id\":\"a\"}]}", {{.id = "a"}}, ""},
      {"{\"skills\":[{\"name\":\"a\xff\"}]}", {{.name = "a\xEF\xBF\xBD"}}, ""},
      {R"({"skills":[{"name":"a)" + std::string(1, '\x01') + R"("}]})", {}, "*"},
      {R"({"skills":[{"id":"a")", {}, "*"},
      {"", {}, "*"},
      {R"({"x":)" + std::string(20, '[') + std::string(20, ']') + R"(,"skills":[{"id":"a"}]})", {{.id = "a"}}, ""},
      {R"({"skills":[{"name":"\ud800"}]})", {}, "*"},
      {R"({"skills":[{"id":"a","score":1e3}]})", {{.id = "a"}}, ""},
      // Bytes that are not UTF-8 in the last bytes, past the last whole eight.
      {"{\"skills\":[],\"n\":\"\xff\"}", {}, ""},
      {"{\"skills\":[],\"n\":\"\xe2\x82\"}", {}, ""},
      // More members in one record than the quick reader keeps track of.
      {[] {
         std::string body = R"({"skills":[{)";
         for (int i = 0; i < 64; ++i) body += "\"m" + std::to_string(i) + "\":0,";
         return body + R"("id":"a"}]})";
       }(),
       {{.id = "a"}},
       ""},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(scanListAnswer(c.body).has_value()) << c.body;
    auto full = decodeListAnswer(answer(c.body));
    if (c.err.empty()) {
      ASSERT_TRUE(full.has_value()) << c.body << ": " << full.error().message();
      EXPECT_EQ(*full, c.want) << c.body;
    } else {
      ASSERT_FALSE(full.has_value()) << c.body;
      if (c.err != "*") {
        EXPECT_EQ(full.error().message(), c.err) << c.body;
      }
    }
  }
}

TEST(ScanManifest, ReadsWhatTheProgramWritesAndGivesUpOnTheRest) {
  ManifestV1 written;
  written.lastSyncedAt = Timestamp{1767323045, 250000000, true};
  written.description = std::string(kManifestDescription);
  written.managedBy = std::string(kManifestManagedBy);
  written.schemaVersion = 1;
  written.syncSkillsVersion = 3;
  written.skills = {{"id-1", "a&b<c>", 2}, {"id-2", "tab\there \"quoted\"", -1}, {"id-3", "ünï", 0}};
  std::string text = encodeManifest(written);
  auto quick = scanManifest(text);
  ASSERT_TRUE(quick.has_value()) << text;
  auto same = [](const ManifestV1& a, const ManifestV1& b) {
    return a.lastSyncedAt == b.lastSyncedAt && a.description == b.description && a.managedBy == b.managedBy &&
           a.skills == b.skills && a.schemaVersion == b.schemaVersion && a.syncSkillsVersion == b.syncSkillsVersion;
  };
  EXPECT_TRUE(same(*quick, written));
  auto tree = decodeManifestByTree(text);
  ASSERT_TRUE(tree.has_value()) << text;
  EXPECT_TRUE(same(*tree, written));

  // Read alike by both readers, or given up by the quick one; the decoder's
  // result is the same either way.
  struct Case {
    std::string text;
    bool quick;
  };
  const Case cases[] = {
      {R"({"managedBy":"velmor-registry-cli","skills":[{"id":"x","name":"n","version":4}],"schemaVersion":1})", true},
      {R"({"ManagedBy":"velmor-registry-cli","SKILLS":[{"ID":"x","Name":"n","VERSION":4,"extra":true}],)"
       R"("lastsyncedat":"2026-01-02T03:04:05.5+01:00","syncskillsversion":null,"other":{"a":[1]}})",
       true},
      {R"({"description":null,"managedBy":null,"skills":[null,{"id":null,"name":null,"version":null}]})", true},
      {"null", true},
      {" {} \n", true},
      {R"({"skills":[{"id":"a"}],"Skills":null})", true},
      {R"({"managedBy":"velmor-registry-cli"} trailing)", false},
      {R"({"managedBy":"velmor-registry-cli","managedBy":"other"})", false},
      {R"({"managedBy":"velmor-registry-cli","lastSyncedAt":"yesterday"})", false},
      {R"({"managedBy":"velmor-registry-cli","schemaVersion":1.5})", false},
      {R"({"managedBy":"velmor-registry-cli","syncSkillsVersion":18446744073709551615})", false},
      {R"({"managedBy":"velmor-registry-\u0063li"})", true},
      {R"({"managedBy":"velmor-registry-\udc00"})", false},
      {"{\"managedBy\":\"velmor-registry-cli\xff\"}", false},
  };
  for (const Case& c : cases) {
    auto q = scanManifest(c.text);
    EXPECT_EQ(q.has_value(), c.quick) << c.text;
    auto full = decodeManifestByTree(c.text);
    if (q) {
      ASSERT_TRUE(full.has_value()) << c.text;
      EXPECT_TRUE(same(*q, *full)) << c.text;
    }
  }
  // The decoder's own results where the quick reader gave up.
  auto escaped = decodeManifest(R"({"managedBy":"velmor-registry-\u0063li"})");
  ASSERT_TRUE(escaped.has_value());
  EXPECT_TRUE(escaped->isManagedMarker());
  auto twice = decodeManifest(R"({"skills":[{"id":"a"}],"skills":null})");
  ASSERT_TRUE(twice.has_value());
  EXPECT_TRUE(twice->skills.empty());
  EXPECT_FALSE(decodeManifest(R"({"schemaVersion":1.5})").has_value());
}

}  // namespace
}  // namespace vr::skills
