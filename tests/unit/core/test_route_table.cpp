#include "core/http/route_table.hpp"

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
  Route exact{{Method::Get}, "/health", MatchKind::exact, {}};
  Route any{{Method::Options}, "/*", MatchKind::anyPath, {}};
  Route root{MethodSet::all(), "/", MatchKind::prefix, {}};
  Route prefix{{Method::Get}, "/app", MatchKind::prefix, {}};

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
  const Handler none = [](RequestContext&) -> Result { return {}; };
  RouteTable table;
  table.use(MethodSet::all(), "/", none);
  table.add({Method::Get, Method::Head}, "/health", MatchKind::exact, {none});
  table.add({Method::Post}, "/upload", MatchKind::exact, {none});
  table.use(MethodSet::all(), "/last", none);

  auto patterns = [&](Method method) {
    std::vector<std::string> out;
    for (const Route* route : table.entriesFor(method))
      out.push_back(route->pattern);
    return out;
  };
  EXPECT_EQ(patterns(Method::Get), (std::vector<std::string>{"/", "/health", "/last"}));
  EXPECT_EQ(patterns(Method::Post), (std::vector<std::string>{"/", "/upload", "/last"}));
  EXPECT_EQ(patterns(Method::Trace), (std::vector<std::string>{"/", "/last"}));
}

TEST(RouteTable, NamesThePathsThatRunOnTheFilePoolByTheirRoutingPath) {
  RouteTable table;
  EXPECT_FALSE(table.runsOnFilePool("/downloadattachment"));
  table.runOnFilePool("/downloadattachment");
  for (const char* path : {"/downloadattachment", "/DownloadAttachment", "/downloadattachment//"}) {
    EXPECT_TRUE(table.runsOnFilePool(path)) << path;
  }
  for (const char* path : {"/downloadattachments", "/download", "/", "/downloadattachment/x"}) {
    EXPECT_FALSE(table.runsOnFilePool(path)) << path;
  }
}

TEST(RouteTableDeathTest, RefusesARouteWithoutHandlers) {
  RouteTable table;
  EXPECT_EXIT(table.add({Method::Get}, "/x", MatchKind::exact, {}), ::testing::ExitedWithCode(1),
              "route /x has no handler");
}

}  // namespace
}  // namespace quillbox::core
