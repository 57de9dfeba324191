// The invoke bridge in real WebKitGTK pages: calls, answers, keys, frames,
// channels, events, the local assets and the window hooks.
#include "framework/app.hpp"
#include "framework/event_loop.hpp"
#include "framework/page_api.hpp"
#include "page_driver.hpp"
#include "test_server.hpp"
#include "util/log.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <glib.h>

#include <atomic>
#include <map>
#include <set>
#include <thread>

namespace velmor::framework {
namespace {

using ::testing::HasSubstr;
using velmor::testing::eval;
using velmor::testing::invoke_from_page;
using velmor::testing::wait_for_page;

// The longest a test waits for a page, a log entry or a download before it gives up.
constexpr auto kWait = std::chrono::seconds(20);

bool on_platform(const std::string& url) {
  GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri) return false;
  const std::string scheme = g_uri_get_scheme(uri);
  // A URI without a host, such as a data: URL, gives null here, and a std::string must not be
  // built from null. The empty text then matches no domain.
  const std::string host = g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
  const int port = g_uri_get_port(uri);
  // Scheme and host were copied into strings above because the getters return pointers into the
  // GUri, which die with this unref.
  g_uri_unref(uri);
  const std::string domain = "velmor.localhost";
  // The dot before the domain matters: "app.velmor.localhost" ends with ".velmor.localhost", while
  // "notvelmor.localhost" does not and stays outside.
  const bool in_domain = host == domain || host.ends_with("." + domain);
  // GLib reports a port that the URL does not name as -1, so the default and a written :443 are
  // both accepted.
  return scheme == "https" && in_domain && (port == -1 || port == 443);
}

// Admits the named commands for pages of "main" that are local or on the
// test platform's domain over HTTPS; remembers where every call came from.
struct TestAuthority {
  // "unknown" and "plugin:nope|x" are admitted although the test handler does not take them: that
  // lets a test tell a "not found" answer from a refusal. "secret" is left out on purpose of the
  // tests that need a refused command.
  std::set<std::string> allowed = {"echo",
                                   "fail",
                                   "later",
                                   "stream",
                                   "stream_then_answer_here",
                                   "unknown",
                                   "plugin:event|listen",
                                   "plugin:event|unlisten",
                                   "plugin:event|emit",
                                   "plugin:event|emit_to",
                                   "plugin:nope|x"};
  // The last element is the site of the latest call judged, refused calls included.
  std::vector<CallSite> seen;

  // The closure keeps a pointer to this object, so the object must outlive the application built
  // with it and must not move. As a fixture member it does, since each test holds its App as a
  // local variable.
  AuthorityCheck check() {
    return [this](std::string_view name, const CallSite& site) -> Status {
      // Recorded before the decision, so a test can also see where a refused call came from, and
      // can tell from the size whether a call reached the authority at all.
      seen.push_back(site);
      const bool page_ok = site.local_page || on_platform(site.page_url);
      // All three must hold: the window is "main", the page is local or on the platform, and the
      // name is listed. The empty Status is the success value.
      if (site.window_label == "main" && page_ok && allowed.count(std::string(name))) return {};
      return fail("Command " + std::string(name) + " not allowed by ACL");
    };
  }
};

// The keys are paths with a leading slash. The body text "launch" of /index.html is what the test
// for unknown local paths looks for, and the ids "f" and "out" are looked up by scripts in other
// tests.
std::map<std::string, Asset> test_assets() {
  return {
      {"/index.html", {"text/html", "<!doctype html><title>local</title><body>launch</body>"}},
      {"/frame.html",
       {"text/html", "<!doctype html><body><iframe id=f srcdoc='<p>inner</p>'></iframe></body>"}},
      {"/links.html",
       {"text/html",
        "<!doctype html><a id=out target=_blank href='https://elsewhere.example/x'>x</a>"}},
  };
}

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from this function only. A derived SetUp therefore has to ask IsSkipped()
    // before it goes on.
    if (auto why = velmor::testing::integration_skip_reason()) GTEST_SKIP() << *why;
  }

  // Builds the application with a handler that knows "echo", "fail",
  // "later", "stream" and "stream_then_answer_here".
  App build(std::vector<std::string> page_api_urls = {},
            std::function<bool(const CallSite&)> page_admission = {}) {
    Context context;
    context.identifier = "app.velmor.test";
    context.authority = authority.check();
    // Left empty by default, in which case no admission rule of the test's own is set; the test
    // about the key passes one.
    context.page_admission = std::move(page_admission);
    context.ephemeral_web_data = true;
    context.page_api_urls = std::move(page_api_urls);
    // The map is shared because the lookup below is stored in the context and outlives this
    // function; copies of that closure then use one map.
    auto assets = std::make_shared<std::map<std::string, Asset>>(test_assets());
    context.assets = [assets](std::string_view path) -> std::optional<Asset> {
      auto it = assets->find(std::string(path));
      // A path that is not in the map yields nullopt instead of an error page, which leaves the
      // answer for unknown paths to the framework.
      if (it == assets->end()) return std::nullopt;
      return it->second;
    };
    Builder builder;
    // Both callbacks write into the fixture through this, so the App must not outlive the fixture.
    // The returned bool says whether the command was taken.
    builder.invoke_handler([this](AppHandle app, PageCall& call) { return handle(app, call); });
    // The event is recorded first and refused afterwards, so a close request for "main" shows in
    // events although the window stays. Windows with other labels close normally.
    builder.on_window_event([this](AppHandle, const Window& w, const WindowEvent& e) {
      events.emplace_back(w.label(), e.kind);
      if (e.kind == WindowEventKind::CloseRequested && w.label() == "main") e.prevent_close();
    });
    auto app = std::move(builder).build(std::move(context));
    // An ASSERT macro needs a function that returns void, so a failed build is thrown instead;
    // GoogleTest reports the exception as a failure of the running test.
    if (!app) throw std::runtime_error(app.error().text);
    return std::move(*app);
  }

  // Returns true once the call is taken, whether it is resolved, rejected or left to another
  // thread that answers later. False leaves the call to the framework, which answers "Command
  // unknown not found" for the name "unknown".
  bool handle(AppHandle app, PageCall& call) {
    // Noted before the name is compared, so commands that nobody takes are listed too. Missing
    // from this list means that the call was stopped earlier.
    handled.push_back(call.command);
    if (call.command == "echo") {
      // Bytes come back as the list of their values.
      if (call.has_bytes()) {
        // The payload holds either Bytes or Json, and std::get throws for the wrong one;
        // has_bytes() has to be asked first.
        const auto& bytes = std::get<Bytes>(call.payload);
        echoed.push_back(Json{{"bytes", bytes.size()}});
        // Widening to int makes the JSON a list of numbers: the bytes 0, 255, 7 come back as
        // [0,255,7].
        call.resolver.resolve(Json(std::vector<int>(bytes.begin(), bytes.end())));
      } else {
        // Arguments without "n" are noted as null. value() works on objects only, so the arguments
        // of "echo" have to be an object here.
        echoed.push_back(std::get<Json>(call.payload).value("n", Json()));
        call.resolver.resolve(std::get<Json>(call.payload));
      }
    } else if (call.command == "fail") {
      call.resolver.reject("bad thing");
    } else if (call.command == "later") {
      const int delay = std::get<Json>(call.payload).value("ms", 0);
      // The task keeps its own copy of the resolver because call is only a reference and the
      // handler returns before the answer is given. The closure is mutable so that the captured
      // resolver can be used as non-const.
      app.runtime().spawn([resolver = call.resolver, delay]() mutable {
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        resolver.resolve(delay);
      });
    } else if (call.command == "stream") {
      const auto& args = std::get<Json>(call.payload);
      auto id = parse_channel_reference(args.value("onFrame", ""));
      // A missing or unreadable reference is still an answered call: it is rejected and reported
      // as taken, so the page's promise settles.
      if (!id) {
        call.resolver.reject("no channel");
        return true;
      }
      PageChannel channel(call.webview, *id);
      const int count = args.value("count", 0);
      // The thread is detached and may run on after this handler returns, so it owns copies of the
      // channel, the count and the resolver and refers to neither call nor args.
      std::thread([channel, count, resolver = call.resolver]() mutable {
        // The page counts what arrives; a failed send shows there.
        for (int i = 0; i < count; ++i) {
          // The two extra messages go out just before the number at which they are due. With count
          // 1000 the bytes precede i = 333 and the large text precedes i = 500, which makes 1002
          // messages; with count 300 the places are 100 and 150 and the total is 302. A count of 0
          // sends none.
          if (i == count / 2) {
            ignore_failure(channel.send(Json{{"big", std::string(200 * 1024, 'z')}}));
          }
          if (i == count / 3) ignore_failure(channel.send_bytes({1, 2, 3, 250}));
          ignore_failure(channel.send(Json{{"i", i}}));
        }
        // Given on the sending thread after its last send, so the answer is queued behind all the
        // messages of this call.
        resolver.resolve(nullptr);
      }).detach();
    } else if (call.command == "stream_then_answer_here") {
      // Messages queued from another thread, the answer from this one at once.
      auto id = parse_channel_reference(std::get<Json>(call.payload).value("onFrame", ""));
      if (!id) {
        call.resolver.reject("no channel");
        return true;
      }
      PageChannel channel(call.webview, *id);
      // The join guarantees that all 100 sends have returned before the answer is given below.
      // Without it the answer could overtake messages not yet queued, and the count the page sees
      // would vary.
      std::thread([channel] {
        for (int i = 0; i < 100; ++i) ignore_failure(channel.send(Json{{"i", i}}));
      }).join();
      call.resolver.resolve(nullptr);
    } else {
      return false;
    }
    return true;
  }

  // Builds a window and returns once its local page is there, so a test can run scripts in it at
  // once. When custom is given, path is ignored and the builder's own URL counts.
  Window open_main(AppHandle app, const std::string& path = "index.html",
                   WindowBuilder* custom = nullptr) {
    // Works on a copy, because build() is called on a moved builder; the caller's custom builder
    // keeps its hooks.
    WindowBuilder b = custom ? *custom : WindowBuilder("main", WebviewUrl::local(path));
    auto w = std::move(b).build(app);
    if (!w) throw std::runtime_error(w.error().text);
    // The function returns a value, so only EXPECT can be used: a page that does not show in time
    // marks the test failed, but the test goes on.
    EXPECT_TRUE(wait_for_page(*w, std::string(kLocalOrigin), kWait));
    return *w;
  }

  // Handed to the application by address in build(), and read by the tests afterwards.
  TestAuthority authority;
  // The commands in the order in which they reached handle(), those it did not take included.
  std::vector<std::string> handled;
  std::vector<Json> echoed;  // what "echo" saw: the argument "n", or the bytes' size
  // Window label and event kind, in the order in which the events were reported.
  std::vector<std::pair<std::string, WindowEventKind>> events;
};

// Covers the four outcomes a page can meet: an answer, a rejection by the handler, an admitted
// name that nobody handles, and a refusal by the authority.
TEST_F(BridgeTest, CallsAreAnsweredRejectedOrNotFound) {
  App app = build();
  Window w = open_main(app.handle());

  auto echo = invoke_from_page(w, "echo", {{"b", 1}, {"a", "x"}});
  ASSERT_TRUE(echo.ok()) << echo.error().text;
  // Compared as text, since this also checks that the keys keep the order of the call: "b" stays
  // before "a" instead of being sorted.
  EXPECT_EQ(to_json_text((*echo)["ok"]), R"({"b":1,"a":"x"})");

  EXPECT_EQ((*invoke_from_page(w, "fail"))["err"], "bad thing");
  EXPECT_EQ((*invoke_from_page(w, "unknown"))["err"], "Command unknown not found");
  EXPECT_EQ((*invoke_from_page(w, "plugin:nope|x"))["err"], "Command plugin:nope|x not found");

  // A refused call never reaches the handler.
  EXPECT_EQ((*invoke_from_page(w, "secret"))["err"], "Command secret not allowed by ACL");
  EXPECT_THAT(handled, ::testing::Not(::testing::Contains("secret")));

  // The last site recorded is that of the refused "secret" call, because the authority notes a
  // site before it decides.
  ASSERT_FALSE(authority.seen.empty());
  EXPECT_EQ(authority.seen.back().window_label, "main");
  EXPECT_TRUE(authority.seen.back().local_page);
  EXPECT_EQ(authority.seen.back().page_url, "velmor-local://localhost/index.html");
}

// Large arguments are read off the event loop, yet the calls reach the
// handler in the order the page made them, large or small; a call the
// authority refuses is refused without being read.
TEST_F(BridgeTest, LargeCallsReachTheHandlerInTheirTurn) {
  App app = build();
  Window w = open_main(app.handle());
  // The six calls are started without waiting in between, so large and small ones are under way
  // together. The script boils each answer down to its length, or to n, the number of keys and the
  // last key's value, to keep the result small.
  auto result = eval(w, R"(
    const wide = {};
    for (let i = 0; i < 90000; i++) wide['k' + i] = i;
    const echo = args => window.__VELMOR__.invoke('echo', args);
    const answers = await Promise.all([
      echo({n: 1, wide}),
      echo({n: 2}),
      window.__VELMOR__.invoke('secret', {n: 3, wide}).catch(e => e),
      echo({n: 4, wide}),
      echo(new Uint8Array(200000).fill(7)),
      echo({n: 6}),
    ]);
    return answers.map(a => typeof a === 'string' || Array.isArray(a) ? a.length :
                            [a.n, Object.keys(a.wide || {}).length, (a.wide || {}).k89999]);)");
  ASSERT_TRUE(result.ok()) << result.error().text;
  // 33 is the length of "Command secret not allowed by ACL". The third values of calls 2 and 6 are
  // null because undefined becomes null in a JSON array.
  EXPECT_EQ(*result, Json::parse(R"([[1,90000,89999],[2,0,null],
      33,[4,90000,89999],200000,[6,0,null]])"));
  // Promise.all lists answers by call, not by arrival, so it says nothing about order at the
  // handler; this list does. The 3 is absent because that call was refused, and the bytes appear
  // as their size.
  EXPECT_EQ(echoed, Json::parse(R"([1,2,4,{"bytes":200000},6])").get<std::vector<Json>>());
  EXPECT_THAT(handled, ::testing::Not(::testing::Contains("secret")));
}

TEST_F(BridgeTest, BytesPayloadsArriveAsBytes) {
  App app = build();
  Window w = open_main(app.handle());
  // Sends once a typed array and once its bare ArrayBuffer. The values 0 and 255 are the ends of
  // the byte range and would suffer first if the bytes were treated as text.
  auto result = eval(w, R"(
    const view = await window.__VELMOR__.invoke('echo', new Uint8Array([0, 255, 7]));
    const buffer = await window.__VELMOR__.invoke('echo', new Uint8Array([9, 8]).buffer);
    return [view, buffer];)");
  ASSERT_TRUE(result.ok()) << result.error().text;
  EXPECT_EQ(*result, Json::parse("[[0,255,7],[9,8]]"));
}

TEST_F(BridgeTest, AnswersFromOtherThreadsArriveInTheirOwnOrder) {
  App app = build();
  Window w = open_main(app.handle());
  // The slow call is made first but answers after 300 ms, the other one at once. The list is
  // filled as answers arrive, so [0,300] shows that an answer does not wait for an earlier call.
  auto result = eval(w, R"(
    const order = [];
    const slow = window.__VELMOR__.invoke('later', {ms: 300}).then(v => order.push(v));
    const fast = window.__VELMOR__.invoke('later', {ms: 0}).then(v => order.push(v));
    await Promise.all([slow, fast]);
    return order;)");
  ASSERT_TRUE(result.ok()) << result.error().text;
  EXPECT_EQ(*result, Json::parse("[0,300]"));
}

// The page's own scripts reach the program only through the page API: no
// message handler exists in their world, and what they replace after the
// page API was installed neither sees the invoke key nor stops the calls.
TEST_F(BridgeTest, PageScriptsNeitherReachTheProgramNorSeeTheKey) {
  App app = build();
  Window w = open_main(app.handle());
  // The busy flag stops a spy from recording calls that the recording itself causes, which would
  // recurse without end. The traps on Object.prototype are deleted before the script returns, so
  // that they do not interfere with handing its result back.
  auto result = eval(w, R"(
    const handlers = window.webkit && window.webkit.messageHandlers;
    const reachable = [handlers && handlers.velmor, handlers && handlers.velmorKey]
        .map(h => typeof h);
    // Everything that passes through a replaced global is kept as text.
    const seen = [];
    const original = {stringify: JSON.stringify};
    let busy = false;
    const note = v => {
      if (busy) return;
      busy = true;
      try { seen.push(String(v)); seen.push(original.stringify(v)); } catch (e) {}
      busy = false;
    };
    const spy = (object, name) => {
      const real = object[name];
      object[name] = function (...args) {
        args.forEach(note);
        return real.apply(this, args);
      };
    };
    spy(JSON, 'stringify');
    spy(JSON, 'parse');
    spy(EventTarget.prototype, 'dispatchEvent');
    spy(EventTarget.prototype, 'addEventListener');
    spy(Map.prototype, 'set');
    spy(Map.prototype, 'get');
    spy(String.prototype, 'indexOf');
    spy(Function.prototype, 'bind');
    for (const name of ['key', 'cmd', 'payload', 'bytes', 'detail']) {
      Object.defineProperty(Object.prototype, name, {
        set(v) { note(v); note(this); },
        get() { note(this); return undefined; },
        configurable: true,
      });
    }
    Object.defineProperty(Object.prototype, 'toJSON', {
      get() { note(this); return undefined; },
      configurable: true,
    });
    window.CustomEvent = function (type, init) { note(type); note(init && init.detail); };
    window.Promise = function () { note('promise'); };
    window.addEventListener('__velmor_call__', e => note(e.detail), true);
    const answer = await window.__VELMOR__.invoke('echo', {v: 'x'});
    const error = await window.__VELMOR__.invoke('fail').then(() => null, e => e);
    for (const name of ['key', 'cmd', 'payload', 'bytes', 'detail', 'toJSON'])
      delete Object.prototype[name];
    return {reachable, answer, error, frozen: Object.isFrozen(window.__VELMOR__),
            keys: seen.filter(t => /[0-9a-f]{32}/.test(t)), calls: seen.length};)");
  ASSERT_TRUE(result.ok()) << result.error().text;
  // Neither name is found among the page's message handlers; typeof turns a missing one into the
  // text "undefined", which JSON can carry.
  EXPECT_EQ((*result)["reachable"], Json::parse(R"(["undefined","undefined"])"));
  EXPECT_EQ((*result)["answer"], Json({{"v", "x"}}));
  EXPECT_EQ((*result)["error"], "bad thing");
  EXPECT_EQ((*result)["frozen"], true);
  // The script keeps whatever recorded text holds 32 hexadecimal digits in a row, so an empty list
  // means that nothing of that shape passed through a replaced global.
  EXPECT_EQ((*result)["keys"], Json::array()) << "a page script saw the invoke key";
  // Guards the check above: spies that had recorded nothing would also leave the list of keys
  // empty.
  EXPECT_GT((*result)["calls"].get<int>(), 0) << "the spies saw nothing at all";
  // Exactly the two calls made by the script arrived, so the replaced globals neither swallowed
  // nor doubled one.
  EXPECT_EQ(handled, (std::vector<std::string>{"echo", "fail"}));
}

// Every call that reaches the program is answered, also when its command or
// its arguments cannot be read; none of them takes the program down.
TEST_F(BridgeTest, CallsThatCannotBeReadAreAnsweredWithAnError) {
  App app = build();
  Window w = open_main(app.handle());
  auto result = eval(w, R"(
    const api = window.__VELMOR__;
    const outcome = p => p.then(v => ({ok: v}), e => ({err: String(e)}));
    const nest = n => { let v = 0; for (let i = 0; i < n; i++) v = [v]; return v; };
    return {
      halfEmoji: await outcome(api.invoke('echo', {title: 'Meeting \ud83d'})),
      halfEmojiName: await outcome(api.invoke('echo\ud83d', {})),
      deep: await outcome(api.event.emit('deep', nest(1000))),
      deeper: await outcome(api.event.emit('deep', nest(50000))),
      after: await outcome(api.invoke('echo', {title: 'Meeting \ud83d\ude00'})),
    };)");
  ASSERT_TRUE(result.ok()) << result.error().text;
  EXPECT_EQ((*result)["halfEmoji"]["err"],
            "the arguments of command echo could not be read: they hold text with half of a "
            "UTF-16 surrogate pair");
  EXPECT_EQ((*result)["halfEmojiName"]["err"], "the command name of the call could not be read");
  // 1000 nested arrays are far beyond the 128 levels that the message names.
  EXPECT_EQ((*result)["deep"]["err"],
            "the arguments of command plugin:event|emit could not be read: they are nested "
            "deeper than 128 levels");
  // For 50000 levels only some error is required, not a certain text, so the test does not depend
  // on where such a value is given up.
  EXPECT_TRUE((*result)["deeper"].contains("err")) << (*result)["deeper"];
  EXPECT_EQ((*result)["after"]["ok"], Json({{"title", "Meeting \xF0\x9F\x98\x80"}}));
}

// Only a page that the program admits gets its key: the calls of any other
// page are refused before the program looks at them.
TEST_F(BridgeTest, TheKeyGoesOnlyToPagesTheProgramAdmits) {
  // Filled by the admission callback through a reference, so the test can see for which pages the
  // program was asked.
  std::vector<CallSite> asked;
  App app = build({}, [&](const CallSite& site) {
    asked.push_back(site);
    return site.window_label == "main";
  });
  Window main = open_main(app.handle());
  // Shows the same local page as "main", so the window label is the only thing by which the
  // callback tells the two apart.
  auto other = WindowBuilder("other", WebviewUrl::local("index.html")).build(app.handle());
  ASSERT_TRUE(other.ok());
  ASSERT_TRUE(wait_for_page(*other, std::string(kLocalOrigin), kWait));

  EXPECT_EQ((*invoke_from_page(main, "echo", {{"v", 1}}))["ok"], Json({{"v", 1}}));
  // The test authority would refuse the window "other" with the very same text, so the error alone
  // cannot show who refused. An unchanged size shows that the call was stopped before the
  // authority.
  const size_t judged = authority.seen.size();
  EXPECT_EQ((*invoke_from_page(*other, "echo", {{"v", 2}}))["err"],
            "Command echo not allowed by ACL");
  EXPECT_EQ(authority.seen.size(), judged) << "a page without the key reached the authority";
  EXPECT_EQ(handled, std::vector<std::string>{"echo"});
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked.back().page_url, local_url("/index.html"));
  EXPECT_TRUE(asked.back().local_page);
}

// A load that has been asked for is not the page until it commits: the
// shown page's calls are judged by the shown page meanwhile.
TEST_F(BridgeTest, CallsAreJudgedByTheShownPageWhileAnotherLoads) {
  App app = build();
  Window w = open_main(app.handle());
  // A server that takes the connection and never answers keeps the load
  // pending.
  velmor::testing::HeldPort silent(/*listening=*/true);
  ASSERT_TRUE(silent.ok());
  const std::string pending = silent.http_url();

  // The load stays pending, so the script below still runs in /index.html. Judged by the requested
  // http address, its call would be refused; judged by the shown page, it is answered.
  w.navigate(pending);
  auto r = invoke_from_page(w, "echo", {{"v", 1}});
  ASSERT_TRUE(r.ok()) << r.error().text;
  EXPECT_EQ((*r)["ok"], Json({{"v", 1}})) << *r;
  EXPECT_EQ(authority.seen.back().page_url, local_url("/index.html"));
  EXPECT_TRUE(authority.seen.back().local_page);
}

TEST_F(BridgeTest, FramesGetNoPageApi) {
  App app = build();
  Window w = open_main(app.handle(), "frame.html");
  // The frame's document comes from srcdoc and shares the origin of its page, so the page can look
  // into the frame's window. The script waits for the frame's load unless it is already complete.
  auto inner = eval(w, R"(
    const f = document.getElementById('f');
    if (f.contentDocument.readyState !== 'complete')
      await new Promise(r => f.addEventListener('load', r));
    return [typeof window.__VELMOR__, typeof f.contentWindow.__VELMOR__];)");
  ASSERT_TRUE(inner.ok()) << inner.error().text;
  EXPECT_EQ(*inner, Json::parse(R"(["object","undefined"])"));
}

TEST_F(BridgeTest, AChannelDeliversEveryMessageInOrder) {
  App app = build();
  Window w = open_main(app.handle());
  // The page polls until 1002 messages are there or 15 s have passed, so lost messages show up as
  // a wrong count instead of a script that hangs until the 30 s limit.
  auto result = eval(w, R"(
    const got = [];
    const ch = new window.__VELMOR__.Channel(m => got.push(m));
    await window.__VELMOR__.invoke('stream', {onFrame: ch, count: 1000});
    const deadline = Date.now() + 15000;
    while (got.length < 1002 && Date.now() < deadline) await new Promise(r => setTimeout(r, 20));
    const numbers = got.filter(m => m && typeof m.i === 'number').map(m => m.i);
    const big = got.findIndex(m => m && typeof m.big === 'string');
    const bytes = got.findIndex(m => m instanceof ArrayBuffer);
    return {count: got.length, inOrder: numbers.every((n, k) => n === k), numbers: numbers.length,
            big: big, bigLength: big >= 0 ? got[big].big.length : 0,
            bytes: bytes >= 0 ? Array.from(new Uint8Array(got[bytes])) : null,
            bytesAt: bytes};)",
                     std::chrono::seconds(30));
  ASSERT_TRUE(result.ok()) << result.error().text;
  // 1000 numbers, one large text and one byte message.
  EXPECT_EQ((*result)["count"], 1002);
  EXPECT_EQ((*result)["numbers"], 1000);
  EXPECT_EQ((*result)["inOrder"], true);
  // The large message was fetched yet kept its place (before i = 500).
  EXPECT_EQ((*result)["big"], 500 + 1);
  EXPECT_EQ((*result)["bigLength"], 200 * 1024);
  EXPECT_EQ((*result)["bytes"], Json::parse("[1,2,3,250]"));
  // The numbers 0 to 332 take the places 0 to 332, so the bytes stand at 333. That moves the later
  // messages by one, which is why the large text stands at 501 and not at 500.
  EXPECT_EQ((*result)["bytesAt"], 333);
}

// A command's answer reaches the page after every channel message queued
// before it, a fetched large one included: a page that stops listening at the
// answer has had them all.
TEST_F(BridgeTest, ChannelMessagesQueuedBeforeAnAnswerArriveBeforeIt) {
  App app = build();
  Window w = open_main(app.handle());
  // The script reads got.length directly after the await, with no polling: a message that came
  // after the answer would be missing from the count.
  auto result = eval(w, R"(
    const counts = [];
    for (const [cmd, args] of [['stream_then_answer_here', {}], ['stream', {count: 300}]]) {
      const got = [];
      const ch = new window.__VELMOR__.Channel(m => got.push(m));
      await window.__VELMOR__.invoke(cmd, Object.assign({onFrame: ch}, args));
      counts.push(got.length);
    }
    return counts;)",
                     std::chrono::seconds(30));
  ASSERT_TRUE(result.ok()) << result.error().text;
  // 100 messages from the first command; 300 numbers, the bytes and the large text from the
  // second, where the answer comes from the sending thread.
  EXPECT_EQ(*result, Json::parse("[100, 302]"));
}

TEST_F(BridgeTest, EventsTravelBothWays) {
  App app = build();
  AppHandle handle = app.handle();
  Window w = open_main(handle);
  std::vector<Json> heard;
  handle.listen("from-page", [&](const Json& payload) { heard.push_back(payload); });

  // The list and the stop function are put on window because later scripts of this test need them
  // again. Waiting for listen() makes sure the page is registered before the program emits.
  auto listening = eval(w, R"(
    window.got = [];
    window.stop = await window.__VELMOR__.event.listen('velmor://action', e => window.got.push(e.payload));
    return true;)");
  ASSERT_TRUE(listening.ok()) << listening.error().text;
  handle.emit_to("main", "velmor://action", Json{{"action", "end"}});
  // No window has this label. If the label were not respected, the page would hear "lost" and the
  // comparison below would fail.
  handle.emit_to("elsewhere", "velmor://action", Json{{"action", "lost"}});
  auto got = eval(w, R"(
    const deadline = Date.now() + 5000;
    while (window.got.length < 1 && Date.now() < deadline) await new Promise(r => setTimeout(r, 10));
    await window.__VELMOR__.event.emit('from-page', {x: 1});
    return window.got;)");
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, Json::parse(R"([{"action":"end"}])"));
  // Keeps the loop running until the listener has been called, instead of relying on it having
  // been called when the page's script returned.
  EXPECT_TRUE(run_until([&] { return !heard.empty(); }, std::chrono::seconds(5)));
  EXPECT_EQ(heard, (std::vector<Json>{Json{{"x", 1}}}));

  // After unlisten the page hears nothing more.
  ASSERT_TRUE(eval(w, "await window.stop(); return true;").ok());
  handle.emit_to("main", "velmor://action", Json{{"action", "again"}});
  // The 200 ms give a wrongly delivered event time to arrive; a length read at once could miss it.
  auto later = eval(w, "await new Promise(r => setTimeout(r, 200)); return window.got.length;");
  EXPECT_EQ(*later, 1);
}

// The script that hands a large event to a listening page is written where
// the emitting call is read, off the loop, and the event still reaches the
// page between the small events emitted before and after it; the program's
// own listeners get each payload in the same order.
TEST_F(BridgeTest, ALargeEventReachesTheListenersInItsTurn) {
  App app = build();
  AppHandle handle = app.handle();
  Window w = open_main(handle);
  std::vector<Json> native;
  // The large array is noted as its length only, the small payloads as they are; this is enough to
  // check their order.
  handle.listen("deep", [&](const Json& payload) {
    native.push_back(payload.is_array() ? Json(payload.size()) : payload);
  });
  // Each v starts as one array and is wrapped 125 times, so it is 126 levels deep, 127 with the
  // list around it: close to the 128 levels the program reads, but not beyond. A thousand of them
  // make the payload large. The three emits are started together.
  auto heard = eval(w, R"(
    const deep = [];
    for (let i = 0; i < 1000; i++) { let v = []; for (let d = 1; d < 126; d++) v = [v]; deep.push(v); }
    const heard = [];
    const stop = await window.__VELMOR__.event.listen('deep', e => heard.push(e.payload));
    const emit = p => window.__VELMOR__.event.emit('deep', p);
    await Promise.all([emit('first'), emit(deep), emit('last')]);
    await stop();
    return [heard.length, heard[0], JSON.stringify(heard[1]) === JSON.stringify(deep), heard[2]];)");
  ASSERT_TRUE(heard.ok()) << heard.error().text;
  EXPECT_EQ(*heard, Json::parse(R"([3, "first", true, "last"])"));
  // 1000 is the length of the large array, standing between the small events as in the page.
  EXPECT_EQ(native, Json::parse(R"(["first", 1000, "last"])").get<std::vector<Json>>());

  // An event the program emits on another thread has its script written there.
  ASSERT_TRUE(eval(w, R"(
    window.got = [];
    await window.__VELMOR__.event.listen('deep', e => window.got.push(e.payload));
    return true;)")
                  .ok());
  // The join holds up the test's own thread, so emit_to has to return without the event loop
  // running. The script that follows lets the page receive the event.
  std::thread([&] { handle.emit_to("main", "deep", Json::array({1, Json::array({2})})); }).join();
  auto got = eval(w, R"(
    const deadline = Date.now() + 5000;
    while (window.got.length < 1 && Date.now() < deadline) await new Promise(r => setTimeout(r, 10));
    return window.got;)");
  ASSERT_TRUE(got.ok()) << got.error().text;
  EXPECT_EQ(*got, Json::parse("[[1, [2]]]"));
}

TEST_F(BridgeTest, UnknownLocalPathsShowTheLaunchScreen) {
  App app = build();
  Window w = open_main(app.handle());
  // No asset matches this path, so the page shown under this address comes from the framework's
  // fallback.
  w.navigate(local_url("/nowhere/at/all?x=1"));
  ASSERT_TRUE(wait_for_page(w, local_url("/nowhere"), kWait));
  // The text of /index.html, while the address remains the one that was asked for.
  EXPECT_EQ(*eval(w, "return document.body.textContent;"), "launch");
}

TEST_F(BridgeTest, APageThatCannotBeReachedIsLoggedAndTheShownPageStays) {
  App app = build();
  Window w = open_main(app.handle());
  // The port is held but nothing listens on it, so the connection fails at once instead of staying
  // pending.
  velmor::testing::HeldPort refusing(/*listening=*/false);
  ASSERT_TRUE(refusing.ok());
  // Started after the first page is open, so its load leaves nothing in the capture.
  log::Capture logs;
  // Query and fragment carry text that must not end up in the log; the word "secrets" is what the
  // check below searches for.
  w.navigate(refusing.http_url() + "notes/new?share=private#velmor-record&title=Board%20secrets");
  ASSERT_TRUE(run_until([&] { return logs.count("the page could not be loaded") > 0; }, kWait));
  auto warned = logs.find("the page could not be loaded");
  EXPECT_EQ(warned->level, log::Level::Warn);
  EXPECT_EQ(warned->target, "velmor_framework::webview");
  EXPECT_EQ(warned->field("label"), "main");
  EXPECT_EQ(warned->field("scheme"), "http");
  EXPECT_EQ(warned->field("host"), "127.0.0.1");
  EXPECT_FALSE(warned->field("error").empty());
  for (const auto& e : logs.events()) {
    // Looks at the fields of all captured entries, not just the warning, so a second entry that
    // logs the full address would be noticed as well.
    for (const auto& field : e.fields) EXPECT_EQ(field.value.find("secrets"), std::string::npos);
  }
  auto shown = eval(w, "return location.href;");
  ASSERT_TRUE(shown.ok()) << shown.error().text;
  EXPECT_EQ(*shown, local_url("/index.html"));
  // Checked after another script has run in the page, which gives a repeated warning time to
  // appear.
  EXPECT_EQ(logs.count("the page could not be loaded"), 1u);
}

TEST_F(BridgeTest, NavigationAndNewWindowHooksDecide) {
  App app = build();
  std::vector<std::string> offered, new_windows;
  WindowBuilder b("main", WebviewUrl::local("index.html"));
  // Returning false refuses the navigation. The hook notes each URL first, so a refused one is
  // recorded too.
  b.on_navigation([&](const std::string& url) {
    offered.push_back(url);
    return url.find("blocked") == std::string::npos;
  });
  b.on_new_window([&](const std::string& url) { new_windows.push_back(url); });
  // The empty path is not used, because the builder passed here already carries its URL.
  Window w = open_main(app.handle(), "", &b);
  w.navigate(local_url("/links.html"));
  ASSERT_TRUE(wait_for_page(w, local_url("/links.html"), kWait));

  // The script returns right after it sets the address; the hook may be asked later, which is why
  // the checks come after the loop has run.
  ASSERT_TRUE(eval(w, "location.href = '/blocked.html'; return true;").ok());
  ASSERT_TRUE(eval(w, "document.getElementById('out').click(); return true;").ok());
  run_until([&] { return !new_windows.empty(); }, std::chrono::seconds(5));
  // The condition never holds, so this simply runs the loop for 300 ms: a page that loads in spite
  // of the refusal or a window that opens late would show in the checks below.
  run_until([] { return false; }, std::chrono::milliseconds(300));

  EXPECT_THAT(offered, ::testing::Contains(local_url("/blocked.html")));
  EXPECT_EQ(*w.url(), local_url("/links.html"));
  EXPECT_EQ(new_windows, std::vector<std::string>{"https://elsewhere.example/x"});
  // The link was only reported to the hook; no window was opened for it.
  EXPECT_EQ(app.handle().window_labels(), std::vector<std::string>{"main"});
}

TEST_F(BridgeTest, DownloadsAskTheHookAndReportTheirEnd) {
  App app = build();
  velmor::testing::TempDir dir;
  std::vector<DownloadEvent> downloads;
  WindowBuilder b("main", WebviewUrl::local("index.html"));
  // The hook is called for the request and again for the end of a download. For a request, false
  // refuses it, and the path set here decides where the file goes.
  b.on_download([&](DownloadEvent& e) {
    // The copy is taken before path is set, so the request's entry does not hold the chosen path;
    // the test reads it from the finished event.
    downloads.push_back(e);
    if (e.url.ends_with("/refused.bin")) return false;
    e.path = (dir.path() / "saved.bin").string();
    return true;
  });
  Window w = open_main(app.handle(), "", &b);
  auto server = velmor::testing::TestServer::start_http();
  ASSERT_TRUE(server.ok()) << server.error().text;
  const std::string body(1000, 'x');
  (*server)->serve("/refused.bin", {"application/octet-stream", body});
  (*server)->serve("/report.bin", {"application/octet-stream", body});
  const std::string base = "http://127.0.0.1:" + std::to_string((*server)->port());

  w.navigate(base + "/refused.bin");
  // The second download starts only after the first was reported, which fixes the order of the
  // entries checked below.
  ASSERT_TRUE(run_until([&] { return downloads.size() == 1; }, kWait));
  w.navigate(base + "/report.bin");
  // Three in all: one request that was refused and has no end, then a request and an end for
  // /report.bin.
  ASSERT_TRUE(run_until([&] { return downloads.size() == 3; }, kWait));

  EXPECT_EQ(downloads[0].kind, DownloadEvent::Kind::Requested);
  EXPECT_EQ(downloads[0].url, base + "/refused.bin");
  EXPECT_EQ(downloads[1].kind, DownloadEvent::Kind::Requested);
  EXPECT_EQ(downloads[2].kind, DownloadEvent::Kind::Finished);
  EXPECT_TRUE(downloads[2].success);
  EXPECT_EQ(downloads[2].path, (dir.path() / "saved.bin").string());
  EXPECT_EQ(std::filesystem::file_size(dir.path() / "saved.bin"), body.size());
}

TEST_F(BridgeTest, CloseRequestsCanBeRefused) {
  App app = build();
  AppHandle handle = app.handle();
  Window main = open_main(handle);
  auto other = WindowBuilder("other", WebviewUrl::local("index.html")).build(handle);
  ASSERT_TRUE(other.ok());

  // Both windows are asked to close, but the fixture's event callback refuses for "main". The wait
  // ends when "other" is gone, so by then the loop has had time to handle both.
  main.close();
  other->close();
  run_until([&] { return !other->exists(); }, std::chrono::seconds(5));
  EXPECT_TRUE(main.exists());
  EXPECT_FALSE(other->exists());
  // A script reaches a page only while its window is there.
  EXPECT_TRUE(main.eval("document.title = 'reached'"));
  auto title = eval(main, "return document.title");
  ASSERT_TRUE(title.ok()) << title.error().text;
  EXPECT_EQ(*title, "reached");
  // For a window that no longer exists, eval() reports false instead of running the script.
  EXPECT_FALSE(other->eval("document.title = 'gone'"));
  EXPECT_THAT(events, ::testing::Contains(
                          std::make_pair(std::string("main"), WindowEventKind::CloseRequested)));
  EXPECT_THAT(events, ::testing::Contains(
                          std::make_pair(std::string("other"), WindowEventKind::Destroyed)));
  // The same label cannot be taken twice.
  auto again = WindowBuilder("main", WebviewUrl::local("index.html")).build(handle);
  ASSERT_FALSE(again.ok());
  EXPECT_THAT(again.error().text, HasSubstr("already exists"));
}

TEST_F(BridgeTest, WindowsAreReachableFromOtherThreads) {
  App app = build();
  AppHandle handle = app.handle();
  Window main = open_main(handle);
  // Empty until the worker fills them, since the worker and not this thread makes the values.
  std::optional<Result<Window>> built;
  std::optional<std::string> url;
  // The worker's results are read only after it says it is done.
  std::atomic<bool> done{false};
  std::thread worker([&] {
    url = main.url();
    built = WindowBuilder("from-worker", WebviewUrl::local("index.html")).build(handle);
    done = true;
  });
  // The loop has to run while the worker is busy, because asking for the address and building a
  // window from another thread may depend on it. Joining first would stop the loop and could leave
  // both threads waiting.
  run_until([&] { return done.load(); }, std::chrono::seconds(10));
  // Once done is set the worker has nothing left to do, so this join is short; it must come before
  // the captured locals go away.
  worker.join();
  ASSERT_TRUE(built->ok()) << built->error().text;
  EXPECT_EQ(url, local_url("/index.html"));
  EXPECT_TRUE(handle.window("from-worker").has_value());
}

// Remote pages: an HTTPS server on 127.0.0.1:443 answers for names under
// velmor.localhost (the resolver sends *.localhost to loopback).
class RemoteBridgeTest : public BridgeTest {
 protected:
  void SetUp() override {
    BridgeTest::SetUp();
    // The base may have skipped the test, but that only ended its own SetUp. Without this check
    // the platform would be started for a test that will not run.
    if (IsSkipped()) return;
    VELMOR_START_TEST_PLATFORM(platform, "<!doctype html><body>remote</body>", {"/notes/1"});
  }

  // Trust for the platform is set up before the first window is built, so the HTTPS pages can be
  // opened afterwards.
  Window open_remote(App& app) {
    EXPECT_TRUE(platform.trust(app.handle()).ok());
    return open_main(app.handle());
  }

  // Navigates and waits for the page. It returns the window so that calls can be chained, as in
  // go(open_remote(app), url).
  Window go(Window w, const std::string& url) {
    w.navigate(url);
    EXPECT_TRUE(wait_for_page(w, url, kWait)) << url;
    return w;
  }

  velmor::testing::TestPlatform platform;
};

TEST_F(RemoteBridgeTest, TheAuthorityJudgesTheCommittedUrl) {
  App app = build();
  Window w = open_remote(app);
  const std::string http_url = platform.http_url();
  // The first two are admitted as a subdomain and the bare domain. http_url fails on the scheme
  // and other.localhost on the domain, as on_platform() decides.
  const std::vector<std::pair<std::string, bool>> pages = {
      {"https://app.velmor.localhost/notes/1", true},
      {"https://velmor.localhost/", true},
      {http_url, false},
      {"https://other.localhost/", false},
  };
  for (const auto& [url, admitted] : pages) {
    go(w, url);
    auto r = invoke_from_page(w, "echo", {{"v", 1}});
    ASSERT_TRUE(r.ok()) << url << ": " << r.error().text;
    if (admitted) {
      EXPECT_EQ((*r)["ok"], Json({{"v", 1}})) << url;
    } else {
      EXPECT_EQ((*r)["err"], "Command echo not allowed by ACL") << url;
    }
    // Holds for the refused pages as well: their calls do reach the authority, which sees the
    // address of the page now shown and not that of the local page opened first.
    EXPECT_EQ(authority.seen.back().page_url, url);
    EXPECT_FALSE(authority.seen.back().local_page);
  }
}

TEST_F(RemoteBridgeTest, ForeignPagesGetNoPageApi) {
  // The bare domain needs a pattern of its own, next to the one for names under it.
  App app = build({"https://velmor.localhost/*", "https://*.velmor.localhost/*"});
  Window w = open_remote(app);
  const std::string http_url = platform.http_url();
  // The local page is in neither pattern and still has the page API. It comes after the foreign
  // pages, which shows that the API returns in the same window.
  const std::vector<std::pair<std::string, std::string>> pages = {
      {"https://app.velmor.localhost/", "object"},
      {"https://other.localhost/", "undefined"},
      {http_url, "undefined"},
      {local_url("index.html"), "object"},
  };
  for (const auto& [url, type] : pages) {
    go(w, url);
    EXPECT_EQ(*eval(w, "return typeof window.__VELMOR__;"), type) << url;
  }
}

// Frames are judged as what they are: a foreign, a data: and a sandboxed
// frame in an admitted page find no way to the program, even where they try
// the page's own event or object.
TEST_F(RemoteBridgeTest, FramesOfAnAdmittedPageCannotReachTheProgram) {
  // Each frame reports what it could do to the page that holds it.
  const std::string attempt = R"(<script>
    const r = {handlers: typeof (window.webkit && window.webkit.messageHandlers)};
    try {
      parent.dispatchEvent(new CustomEvent('__velmor_call__',
          {detail: '1\n"echo"\nj{"from":"frame"}', cancelable: true}));
      r.event = 'dispatched';
    } catch (e) { r.event = 'refused'; }
    try { parent.__VELMOR__.invoke('echo', {from: 'frame'}); r.api = 'called'; }
    catch (e) { r.api = 'refused'; }
    parent.postMessage(JSON.stringify(r), '*');
  </script>)";
  // Percent-encodes the script so that its quotes, spaces and line breaks survive inside the data:
  // URL and its quoted attribute.
  auto uri_escaped = [](const std::string& text) {
    char* e = g_uri_escape_string(text.c_str(), nullptr, false);
    // GLib allocates the escaped text, so it is copied into a std::string before it is freed.
    std::string out(e);
    g_free(e);
    return out;
  };
  // The script stands in a srcdoc attribute in single quotes and contains such quotes itself;
  // unescaped, the first one would end the attribute. The -1 tells GLib that the text ends at its
  // null byte.
  auto html_escaped = [](const std::string& text) {
    char* e = g_markup_escape_text(text.c_str(), -1);
    std::string out(e);
    g_free(e);
    return out;
  };
  platform.https->serve("/frame.html", {"text/html", "<!doctype html>" + attempt});
  // The page registers its message listener before the frames appear in the markup, so no frame
  // can report before somebody listens.
  platform.https->serve(
      "/framed.html",
      {"text/html",
       "<!doctype html><script>window.reports = []; addEventListener('message', e => "
       "reports.push(JSON.parse(e.data)));</script>"
       "<iframe src='https://other.localhost/frame.html'></iframe>"
       "<iframe src='data:text/html," +
           uri_escaped(attempt) +
           "'></iframe>"
           "<iframe sandbox='allow-scripts' srcdoc='" +
           html_escaped(attempt) + "'></iframe>"});
  App app = build();
  Window w = go(open_remote(app), "https://app.velmor.localhost/framed.html");
  // Waits for three reports or 10 s, then makes a call of its own to show that the page itself is
  // admitted. The last 200 ms leave time for a late call from a frame to show up in handled.
  auto reports = eval(w, R"(
    const deadline = Date.now() + 10000;
    while (window.reports.length < 3 && Date.now() < deadline)
      await new Promise(r => setTimeout(r, 20));
    const mine = await window.__VELMOR__.invoke('echo', {from: 'page'});
    await new Promise(r => setTimeout(r, 200));
    return {reports: window.reports, mine};)");
  ASSERT_TRUE(reports.ok()) << reports.error().text;
  const Json expected =
      Json::parse(R"({"handlers":"undefined","event":"refused","api":"refused"})");
  // The three frames must all fail in the same way, so the order in which their reports arrive
  // does not matter.
  EXPECT_EQ((*reports)["reports"], Json::array({expected, expected, expected}));
  EXPECT_EQ((*reports)["mine"], Json({{"from", "page"}}));
  // The single "echo" is the page's own call; a frame that got through would have added another.
  EXPECT_EQ(handled, std::vector<std::string>{"echo"}) << "a frame's call reached the program";
}

}  // namespace
}  // namespace velmor::framework
