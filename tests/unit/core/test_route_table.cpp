#include "core/route_table.hpp"

#include <gtest/gtest.h>

namespace quillbox::core {
namespace {

TEST(RouteTable, NormalisesPatternsAtRegistration) {
  struct Case {
    const char* pattern;
    const char* normalised;
  };
  for (const Case& c : std::vector<Case>{{"", "/"},
                                         {"/", "/"},
                                         {"health", "/health"},
                                         {"/Upload", "/upload"},
                                         {"/a/b///", "/a/b"},
                                         {"//", "/"}}) {
    EXPECT_EQ(normalisePattern(c.pattern), c.normalised) << c.pattern;
  }
}

TEST(RouteTable, RoutingPathLowerCasesAsciiAndDropsTrailingSlashes) {
  struct Case {
    const char* path;
    const char* routing;
  };
  for (const Case& c : std::vector<Case>{{"/Health", "/health"},
                                         {"/health/", "/health"},
                                         {"/HEALTH//", "/health"},
                                         {"/", "/"},
                                         {"//", ""},
                                         {"/%68ealth", "/%68ealth"},
                                         {"/a/./b/../C", "/a/./b/../c"},
                                         {"/a//b", "/a//b"},
                                         {"/\xc3\x84", "/\xc3\x84"}}) {
    EXPECT_EQ(routingPathOf(c.path), c.routing) << c.path;
  }
}

TEST(RouteTable, MatchKinds) {
  Route exact{{Method::Get}, "/health", MatchKind::exact, {}, 0};
  Route any{{Method::Options}, "/*", MatchKind::anyPath, {}, 0};
  Route root{MethodSet::all(), "/", MatchKind::prefix, {}, 0};
  Route prefix{{Method::Get}, "/app", MatchKind::prefix, {}, 0};

  EXPECT_TRUE(routeMatches(exact, "/health"));
  EXPECT_FALSE(routeMatches(exact, "/health/x"));
  EXPECT_FALSE(routeMatches(exact, "/%68ealth"));
  EXPECT_TRUE(routeMatches(any, ""));
  EXPECT_TRUE(routeMatches(any, "/x/y"));
  EXPECT_TRUE(routeMatches(root, ""));
  EXPECT_TRUE(routeMatches(root, "/anything"));
  EXPECT_TRUE(routeMatches(prefix, "/app/x"));
  EXPECT_FALSE(routeMatches(prefix, "/ap"));
}

TEST(RouteTable, KeepsRegistrationOrderPerMethod) {
  RouteTable table;
  table.use(MethodSet::all(), "/", [](RequestContext&) -> Result { return {}; });
  table.add({Method::Get, Method::Head}, "/health", MatchKind::exact, {});
  table.add({Method::Post}, "/upload", MatchKind::exact, {});
  table.use(MethodSet::all(), "/", [](RequestContext&) -> Result { return {}; });

  const auto& gets = table.entriesFor(Method::Get);
  ASSERT_EQ(gets.size(), 3u);
  EXPECT_EQ(gets[0]->position, 0u);
  EXPECT_EQ(gets[1]->pattern, "/health");
  EXPECT_EQ(gets[2]->position, 3u);
  const auto& posts = table.entriesFor(Method::Post);
  ASSERT_EQ(posts.size(), 3u);
  EXPECT_EQ(posts[1]->pattern, "/upload");
  EXPECT_EQ(table.entriesFor(Method::Trace).size(), 2u);
}

}  // namespace
}  // namespace quillbox::core
