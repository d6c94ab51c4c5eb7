/*
 * Checks the JSON writer's exact output and how forgiving the reader is. Most reading tests go
 * through Read, which has json::Decode fill a Rec; the last one decodes a list with callbacks of
 * its own to see what is still read after a fault.
 */
#include "base/json.h"
#include "support/result_matchers.h"

#include <gtest/gtest.h>

namespace qb {
namespace {

using test::IsOk;

TEST(JsonTest, WritesFieldOrderEscapesHtmlAndRepairsUtf8) {
  json::Value v;
  v["zeta"] = "<b>&</b>";
  // The lone byte FF is not UTF-8 and comes out as U+FFFD (EF BF BD), while C3 A9 before it is
  // valid and stays.
  v["alpha"] = std::string("caf\xC3\xA9 \xff");
  v["n"] = 42;
  v["list"] = nullptr;
  // The keys come out in the order they were set: zeta stays ahead of alpha.
  EXPECT_EQ(json::Compact(v),
            "{\"zeta\":\"\\u003cb\\u003e\\u0026\\u003c/b\\u003e\",\"alpha\":\"caf\xC3\xA9 \xEF\xBF\xBD\",\"n\":42,"
            "\"list\":null}");
  json::Value small;
  small["a"] = 1;
  small["b"] = json::Value::array();
  EXPECT_EQ(json::Indented(small), "{\n  \"a\": 1,\n  \"b\": []\n}");
}

struct Rec {
  std::string token;
  std::int64_t id = 0;
  bool pdf = false;
  std::string team;
};

// A field that is absent or null keeps its default from Rec. After a fault the half-filled Rec is
// dropped and just the error returned.
Result<Rec> Read(std::string_view text) {
  Rec r;
  auto res = json::Decode(text, [&](json::Reader& in) {
    in.Text("token", r.token).Int("id", r.id).Bool("pdf", r.pdf).Object("team", [&](json::Reader& t) {
      t.Text("name", r.team);
    });
  });
  if (!res) return Fail(res.error());
  return r;
}

TEST(JsonTest, ReadsLeniently) {
  auto r = Read(R"({"TOKEN":"abc","Id":7,"extra":[1,2],"team":{"NAME":"Winkel"},"pdf":null})");
  ASSERT_THAT(r, IsOk());
  EXPECT_EQ(r->token, "abc");
  EXPECT_EQ(r->id, 7);
  EXPECT_FALSE(r->pdf);
  EXPECT_EQ(r->team, "Winkel");

  // An exact match wins over one that differs in case.
  r = Read(R"({"Token":"wrong","token":"right"})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->token, "right");

  // A bare null reads as an object without fields, whereas the empty text in the next test is an
  // error.
  r = Read("null");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->id, 0);

  r = Read(std::string("{\"token\":\"a\xff\"}"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->token, "a\xEF\xBF\xBD");
}

TEST(JsonTest, WrongTypesAndBrokenTextAreErrors) {
  for (const char* text : {R"({"id":"7"})", R"({"id":1.5})", R"({"token":3})", R"({"team":"x"})", "[1]", "<html>", "",
                           R"({"pdf":"yes"})"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(Read(text));
  }
  auto bad = Read(R"({"id":"7"})");
  EXPECT_EQ(bad.error().Message(), "json: veld \"id\": verwacht een geheel getal, kreeg tekst");
}

// A wrong-typed value costs only its own field: the other keys and list
// elements are still read, and the first fault is reported at the end.
TEST(JsonTest, ReadingGoesOnAfterAWrongType) {
  struct Item {
    std::int64_t id = 0;
    std::string name;
  };
  std::vector<Item> items;
  std::string after;
  auto res = json::Decode(R"({"items":[{"id":"1","name":"Noord"},7,{"id":2,"name":"Zuid"}],"after":"ja"})",
                          [&](json::Reader& r) {
                            r.List("items", [&](json::Reader& item) {
                              Item it;
                              item.Int("id", it.id).Text("name", it.name);
                              items.push_back(it);
                            });
                            r.Text("after", after);
                          });
  ASSERT_FALSE(res);
  // The list's field name is put before the fault inside its element. The 7 is a fault too, but a
  // later one, so it is not the one reported.
  EXPECT_EQ(res.error().Message(), "json: veld \"items\": json: veld \"id\": verwacht een geheel getal, kreeg tekst");
  // The callback also runs for the 7, which is no object, and adds an Item with its defaults;
  // hence three items and an empty name in the middle.
  ASSERT_EQ(items.size(), 3U);
  EXPECT_EQ(items[0].id, 0);
  EXPECT_EQ(items[0].name, "Noord");
  EXPECT_EQ(items[1].name, "");
  EXPECT_EQ(items[2].id, 2);
  EXPECT_EQ(items[2].name, "Zuid");
  EXPECT_EQ(after, "ja");
}

}  // namespace
}  // namespace qb
