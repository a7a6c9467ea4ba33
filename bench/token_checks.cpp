// The cost of checking a bearer token: a first check per algorithm (signature and claims, as
// for a token the service has not seen), and a repeated check (the token cache's lookup and
// the time claims). Reads keys.json and tokens.json from the folder given as the first argument
// (bench/token-checks makes them).
#include <benchmark/benchmark.h>

#include <boost/json.hpp>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

#include "access/access_control.hpp"
#include "access/key_set.hpp"
#include "access/token_verifier.hpp"

namespace {

using namespace quillbox::access;

std::string folder;

std::string readFile(const std::string& name) {
  std::ifstream in(folder + "/" + name, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

const KeySet& keys() {
  static const KeySet set = [] {
    std::string reason;
    std::optional<KeySet> parsed = parseKeySet(readFile("keys.json"), reason);
    if (!parsed) {
      std::fprintf(stderr, "keys.json: %s\n", reason.c_str());
      std::exit(1);
    }
    return std::move(*parsed);
  }();
  return set;
}

std::string token(const std::string& name) {
  static const boost::json::object tokens =
      boost::json::parse(readFile("tokens.json")).as_object().at("tokens").as_object();
  return std::string(tokens.at(name).as_string());
}

double now() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

void firstCheck(benchmark::State& state, const std::string& name) {
  const std::string t = token(name);
  ClaimRules rules;
  for (auto _ : state) {
    TokenClaims claims;
    TokenFailure failure = verifyToken(t, keys(), rules, claims);
    if (failure != TokenFailure::none || checkTimes(claims, now()) != TokenFailure::none) {
      state.SkipWithError("the token does not verify");
      break;
    }
    benchmark::DoNotOptimize(claims);
  }
}

void repeatedCheck(benchmark::State& state) {
  AccessControl control(ClaimRules{}, keys());
  const std::string t = token("rs256");
  TokenClaims claims;
  if (control.check(t, now(), claims) != TokenFailure::none) {
    state.SkipWithError("the token does not verify");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(control.check(t, now(), claims));
  }
}

BENCHMARK_CAPTURE(firstCheck, RS256, std::string("rs256"));
BENCHMARK_CAPTURE(firstCheck, ES256, std::string("es256"));
BENCHMARK_CAPTURE(firstCheck, HS256, std::string("hs256"));
BENCHMARK(repeatedCheck)->Threads(1)->Threads(4);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FOLDER [benchmark options]\n", argv[0]);
    return 2;
  }
  folder = argv[1];
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
