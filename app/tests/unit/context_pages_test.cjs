// The launch screen, the error bar and the plug-in page-API wrapper, run
// against a DOM (jsdom) with a scripted clock, fetch, location and history.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

let JSDOM;
try {
  ({ JSDOM } = require('jsdom'));
} catch (e) {
  throw new Error('jsdom is not installed in the dependency cache; run scripts/bootstrap');
}

const WEB = process.env.VELMOR_WEB_DIR || path.join(__dirname, '..', '..', 'web');
const read = (name) => fs.readFileSync(path.join(WEB, name), 'utf8');

const START = 'https://app.velmor.example/';
const LOCAL = 'velmor-app://localhost/index.html';

// How long a scheduled retry keeps the offline view before it shows that it
// is probing (the launch screen's QUIET_RETRY_MS).
const QUIET_RETRY_MS = 300;

const flush = () => new Promise((resolve) => setImmediate(resolve));

// Timers on a virtual clock: advance() runs what falls due, in order.
function fakeClock() {
  let now = 1_700_000_000_000;
  let seq = 0;
  const timers = new Map();
  return {
    now: () => now,
    setTimeout(fn, ms) {
      const id = ++seq;
      timers.set(id, { at: now + Math.max(0, Number(ms) || 0), fn });
      return id;
    },
    clearTimeout(id) {
      timers.delete(id);
    },
    pending: () => timers.size,
    async advance(ms) {
      const end = now + ms;
      await flush();
      for (;;) {
        let next = null;
        for (const [id, t] of timers) {
          if (t.at <= end && (!next || t.at < next.t.at)) next = { id, t };
        }
        if (!next) break;
        timers.delete(next.id);
        now = next.t.at;
        next.t.fn();
        await flush();
      }
      now = end;
      await flush();
    },
  };
}

function setLanguage(window, { lang, navLang }) {
  if (lang !== undefined) window.__VELMOR_LANG__ = lang;
  if (navLang !== undefined) {
    Object.defineProperty(window.navigator, 'language', { get: () => navLang });
  }
}

// --- launch screen ------------------------------------------------------------

function launchScreen(options = {}) {
  const { lang, navLang = 'en-US', query = '' } = options;
  const target = 'target' in options ? options.target : START;
  const html = read('index.html');
  const scripts = [...html.matchAll(/<script>([\s\S]*?)<\/script>/g)];
  assert.equal(scripts.length, 1, 'the launch screen has one inline script');
  const dom = new JSDOM(html.replace(scripts[0][0], ''), { url: LOCAL + query, runScripts: 'outside-only' });
  const { window } = dom;
  const clock = fakeClock();
  const probes = [];
  const navigations = [];
  window.setTimeout = clock.setTimeout;
  window.clearTimeout = clock.clearTimeout;
  window.Date.now = clock.now;
  window.fetch = (url, options) => {
    let settle;
    const answer = new Promise((resolve, reject) => (settle = { resolve, reject }));
    probes.push({ url, options, at: clock.now(), ...settle });
    return answer;
  };
  if (target !== undefined) window.__VELMOR_TARGET__ = target;
  setLanguage(window, { lang, navLang });
  window.__location = {
    search: new URL(LOCAL + query).search,
    replace: (url) => navigations.push({ url, at: clock.now() }),
  };
  const started = clock.now();
  window.eval(`(function (location) {\n${scripts[0][1]}\n}).call(window, window.__location);`);
  const doc = window.document;
  const message = doc.getElementById('message');
  return {
    window,
    clock,
    probes,
    navigations,
    started,
    offline: () => doc.getElementById('stage').classList.contains('offline'),
    shown: () => message.classList.contains('shown'),
    message,
    retryButton: () => message.querySelector('button'),
  };
}

const TEXTS = {
  en: ['Signing you in…', 'Cannot reach Velmor', 'Check your connection. Velmor will keep trying.', 'Try again'],
  vi: ['Đang đăng nhập…', 'Không kết nối được tới Velmor', 'Vui lòng kiểm tra kết nối mạng. Velmor sẽ tự thử lại.', 'Thử lại'],
  ja: ['サインイン中…', 'Velmor に接続できません', 'ネットワーク接続を確認してください。自動で再試行します。', '再試行'],
  ko: ['로그인하는 중…', 'Velmor에 연결할 수 없습니다', '네트워크 연결을 확인해 주세요. 자동으로 다시 시도합니다.', '다시 시도'],
  zh: ['正在登录…', '无法连接到 Velmor', '请检查网络连接。Velmor 会自动重试。', '重试'],
};

test('launch screen: an answer, whatever its status, leads to the target no sooner than 900 ms after the start', async () => {
  for (const { answerAfter, status, navigatesAt } of [
    { answerAfter: 200, status: 200, navigatesAt: 900 },
    { answerAfter: 200, status: 404, navigatesAt: 900 },
    { answerAfter: 500, status: 500, navigatesAt: 900 },
    { answerAfter: 2000, status: 200, navigatesAt: 2000 },
  ]) {
    const page = launchScreen();
    assert.equal(page.probes.length, 1);
    assert.equal(page.probes[0].url, START);
    assert.deepEqual({ ...page.probes[0].options }, { mode: 'no-cors', cache: 'no-store' });
    assert.equal(page.shown(), false, 'nothing is said while probing');
    await page.clock.advance(answerAfter);
    page.probes[0].resolve({ type: 'opaque', status, ok: false });
    await page.clock.advance(navigatesAt - answerAfter - 1 > 0 ? navigatesAt - answerAfter - 1 : 0);
    if (navigatesAt > answerAfter) assert.equal(page.navigations.length, 0, `too early (${status})`);
    await page.clock.advance(navigatesAt > answerAfter ? 1 : 0);
    assert.deepEqual(page.navigations, [{ url: START, at: page.started + navigatesAt }]);
    assert.equal(page.probes.length, 1);
  }
});

test('launch screen: offline, it says so in the chosen language and probes again every 5 s', async () => {
  for (const { lang, navLang, texts } of [
    { lang: 'en', texts: TEXTS.en },
    { lang: 'ko', texts: TEXTS.ko },
    { lang: 'vi', texts: TEXTS.vi },
    { navLang: 'ja-JP', texts: TEXTS.ja },
    { lang: '', navLang: 'zh-TW', texts: TEXTS.zh },
    { lang: 'pt', navLang: 'ko-KR', texts: TEXTS.en },
    { navLang: 'fr-FR', texts: TEXTS.en },
  ]) {
    const label = `lang ${lang} / browser ${navLang}`;
    const page = launchScreen({ lang, navLang });
    page.probes[0].reject(new TypeError('Load failed'));
    await page.clock.advance(0);
    assert.ok(page.offline(), label);
    assert.ok(page.shown(), label);
    const nodes = [...page.message.childNodes];
    assert.equal(nodes.length, 4, label);
    assert.equal(nodes[0].textContent, texts[1], label);
    assert.equal(nodes[0].className, 'title');
    assert.equal(nodes[1].nodeType, 3 /* text */);
    assert.equal(nodes[1].textContent, texts[2], label);
    assert.equal(nodes[2].nodeName, 'BR');
    assert.equal(nodes[3].nodeName, 'BUTTON');
    assert.equal(nodes[3].textContent, texts[3], label);

    await page.clock.advance(4999);
    assert.equal(page.probes.length, 1, label);
    await page.clock.advance(1);
    assert.equal(page.probes.length, 2, label);
    await page.clock.advance(QUIET_RETRY_MS);
    assert.equal(page.offline(), false, 'the bars move again while probing');
    assert.equal(page.shown(), false, 'the message hides while probing');
    page.probes[1].reject(new TypeError('Load failed'));
    await page.clock.advance(0);
    assert.ok(page.offline(), label);
    assert.equal(page.message.firstChild.textContent, texts[1], label);
    await page.clock.advance(5000);
    assert.equal(page.probes.length, 3, label);
    assert.equal(page.navigations.length, 0);
  }
});

test('launch screen: a scheduled retry that fails at once leaves the offline view untouched', async () => {
  const page = launchScreen();
  page.probes[0].reject(new TypeError('Load failed'));
  await page.clock.advance(0);
  const nodes = [...page.message.childNodes];
  for (let retry = 1; retry <= 3; retry++) {
    await page.clock.advance(5000);
    assert.equal(page.probes.length, retry + 1);
    page.probes[retry].reject(new TypeError('Load failed'));
    await page.clock.advance(QUIET_RETRY_MS - 1);
    assert.ok(page.offline(), `retry ${retry}: the bars stay still`);
    assert.ok(page.shown(), `retry ${retry}: the message stays`);
    assert.deepEqual([...page.message.childNodes], nodes, `retry ${retry}: nothing is rebuilt`);
  }
  // The button of the first failure still works.
  page.retryButton().click();
  assert.equal(page.probes.length, 5);
});

test('launch screen: "Try again" probes at once and the dropped timer makes no second probe', async () => {
  const page = launchScreen();
  page.probes[0].reject(new TypeError('Load failed'));
  await page.clock.advance(1200);
  page.retryButton().click();
  assert.equal(page.probes.length, 2);
  assert.equal(page.offline(), false, 'the click is answered with the probing look at once');
  assert.equal(page.shown(), false);
  // That probe fails too: the next one is 5 s after it, not at the old time.
  page.probes[1].reject(new TypeError('Load failed'));
  await page.clock.advance(4999);
  assert.equal(page.probes.length, 2, 'the cancelled retry did not fire');
  await page.clock.advance(1);
  assert.equal(page.probes.length, 3);
  // The network is back: the answer leads on at once, the 900 ms are long over.
  page.probes[2].resolve({ status: 200 });
  await page.clock.advance(0);
  assert.deepEqual(page.navigations, [{ url: START, at: page.started + 6200 }]);
  await page.clock.advance(20_000);
  assert.equal(page.probes.length, 3);
});

test('launch screen: a scheduled retry that finds the network back goes on at once', async () => {
  const page = launchScreen();
  page.probes[0].reject(new TypeError('Load failed'));
  await page.clock.advance(5000);
  page.probes[1].resolve({ status: 200 });
  await page.clock.advance(0);
  assert.deepEqual(page.navigations, [{ url: START, at: page.started + 5000 }]);
});

test('launch screen: "to" replaces the start URL only on the same origin', async () => {
  const enc = encodeURIComponent;
  for (const { query, probed } of [
    { query: `?to=${enc('https://app.velmor.example/notes/42?tab=1#x')}`, probed: 'https://app.velmor.example/notes/42?tab=1#x' },
    { query: `?to=${enc('https://app.velmor.example:443/a')}`, probed: 'https://app.velmor.example:443/a' },
    { query: `?to=${enc('https://evil.test/')}`, probed: START },
    { query: `?to=${enc('https://app.velmor.example:8443/')}`, probed: START },
    { query: `?to=${enc('http://app.velmor.example/')}`, probed: START },
    { query: `?to=${enc('https://velmor.example/')}`, probed: START },
    { query: `?to=${enc('/notes/42')}`, probed: START },
    { query: '?to=https%3A%2F%2F', probed: START },
    { query: '?to=', probed: START },
    { query: `?to=${enc('https://app.velmor.example/first')}&to=${enc('https://app.velmor.example/second')}`, probed: 'https://app.velmor.example/first' },
  ]) {
    const page = launchScreen({ query });
    assert.equal(page.probes.length, 1, query);
    assert.equal(page.probes[0].url, probed, query);
    page.probes[0].resolve({ status: 200 });
    await page.clock.advance(900);
    assert.deepEqual(page.navigations.map((n) => n.url), [probed], query);
  }
});

test('launch screen: a sign-in hand-back says so and goes on after 60 ms without a probe', async () => {
  const code = 'https://app.velmor.example/accounts/desktop/exchange/?code=abc';
  const page = launchScreen({ query: `?to=${encodeURIComponent(code)}&signin=1`, lang: 'ja' });
  assert.equal(page.probes.length, 0, 'a probe would use the one-time code up');
  assert.ok(page.shown());
  assert.equal(page.message.textContent, TEXTS.ja[0]);
  assert.equal(page.message.querySelector('button'), null);
  await page.clock.advance(59);
  assert.equal(page.navigations.length, 0);
  await page.clock.advance(1);
  assert.deepEqual(page.navigations, [{ url: code, at: page.started + 60 }]);
  assert.equal(page.probes.length, 0);
});

test('launch screen: "signin" without an accepted "to" other than the start URL probes as usual', async () => {
  const enc = encodeURIComponent;
  for (const query of [
    '?signin=1',
    `?to=${enc('https://evil.test/x')}&signin=1`,
    `?to=${enc(START)}&signin=1`,
    `?to=${enc('https://app.velmor.example/x')}&signin=`,
  ]) {
    const page = launchScreen({ query });
    assert.equal(page.probes.length, 1, query);
    assert.equal(page.shown(), false, query);
  }
});

test('launch screen: without a target the mark moves forever and nothing is requested', async () => {
  for (const target of [undefined, '']) {
    const page = launchScreen({ target, query: `?to=${encodeURIComponent(START)}&signin=1` });
    await page.clock.advance(60_000);
    assert.equal(page.probes.length, 0);
    assert.equal(page.navigations.length, 0);
    assert.equal(page.shown(), false);
    assert.equal(page.clock.pending(), 0);
  }
});

test('launch screen: one self-contained document titled Velmor', () => {
  const dom = new JSDOM(read('index.html'));
  const doc = dom.window.document;
  assert.equal(doc.title, 'Velmor');
  assert.equal(doc.querySelectorAll('link[href], script[src], img[src], iframe').length, 0);
  const mark = doc.querySelector('svg.mark');
  assert.equal(mark.getAttribute('aria-hidden'), 'true');
  assert.equal(mark.getAttribute('viewBox'), '0 0 501 458');
  assert.equal(mark.querySelectorAll('.bar').length, 3);
});

// --- error bar ----------------------------------------------------------------

const ERROR_TEXTS = {
  en: ['This page could not be loaded.', 'Reload', 'Go Back', 'Home'],
  vi: ['Không thể tải trang này.', 'Tải lại', 'Quay lại', 'Trang chủ'],
  ja: ['ページを読み込めませんでした。', '再読み込み', '戻る', 'ホーム'],
  ko: ['페이지를 로드할 수 없습니다.', '새로고침', '뒤로 가기', '홈'],
  zh: ['无法加载此页面。', '重新加载', '返回', '主页'],
};

const MARKED = '<!DOCTYPE html><html data-velmor-error><head></head><body><p>Oops</p></body></html>';

async function errorBar({ html = MARKED, url = 'https://app.velmor.example/notes/42', lang, navLang = 'en-US',
                    runs = 1, whileLoading = false, historyLength = 1 } = {}) {
  const calls = [];
  const parsed = new URL(url);
  const script = read('error-bar.js');
  const setUp = (window) => {
    setLanguage(window, { lang, navLang });
    window.__location = {
      protocol: parsed.protocol,
      origin: parsed.origin,
      reload: () => calls.push(['reload']),
      assign: (to) => calls.push(['assign', to]),
    };
    window.__history = { length: historyLength, back: () => calls.push(['back']) };
  };
  const run = (window) => {
    for (let i = 0; i < runs; i++) {
      window.eval(`(function (location, history) {\n${script}\n}).call(window, window.__location, window.__history);`);
    }
  };
  let loadingSeen = null;
  const dom = new JSDOM(html, {
    url,
    runScripts: 'outside-only',
    beforeParse(window) {
      setUp(window);
      if (whileLoading) {
        loadingSeen = window.document.readyState;
        run(window);
      }
    },
  });
  const doc = dom.window.document;
  if (doc.readyState === 'loading') {
    await new Promise((resolve) => doc.addEventListener('DOMContentLoaded', resolve, { once: true }));
  }
  if (!whileLoading) run(dom.window);
  const hosts = () => doc.querySelectorAll('#velmor-error-bar');
  const bar = () => hosts()[0] && hosts()[0].shadowRoot.querySelector('[role="alert"]');
  return { dom, doc, calls, hosts, bar, loadingSeen };
}

test('error bar: shown on pages that mark themselves as errors, and nowhere else', async () => {
  const debugHead = '<meta name="robots" content="NONE,NOARCHIVE">';
  for (const { name, html, url, shown } of [
    { name: 'marker without value', html: '<html data-velmor-error><body></body></html>', shown: true },
    { name: 'marker with empty value', html: '<html data-velmor-error=""><body></body></html>', shown: true },
    { name: 'marker with a value', html: '<html data-velmor-error="500"><body></body></html>', shown: true },
    { name: 'debug page signature', html: `<html><head>${debugHead}</head><body><div id="summary"></div></body></html>`, shown: true },
    { name: 'robots element alone', html: `<html><head>${debugHead}</head><body></body></html>`, shown: false },
    { name: 'summary alone', html: '<html><body><div id="summary"></div></body></html>', shown: false },
    { name: 'other robots content', html: '<html><head><meta name="robots" content="noindex"></head><body><div id="summary"></div></body></html>', shown: false },
    { name: 'marker on the body, not the root', html: '<html><body data-velmor-error></body></html>', shown: false },
    { name: 'ordinary page', html: '<html><body><h1>Notes</h1></body></html>', shown: false },
    { name: 'the launch screen', html: read('index.html'), shown: false },
    { name: 'plain http error page', html: MARKED, url: 'http://app.velmor.example/x', shown: true },
    { name: 'local origin', html: MARKED, url: LOCAL, shown: false },
    { name: 'file page', html: MARKED, url: 'file:///tmp/error.html', shown: false },
  ]) {
    const page = await errorBar({ html, url });
    assert.equal(page.hosts().length, shown ? 1 : 0, name);
  }
});

test('error bar: one host at the end of the root element, the bar in an open shadow root', async () => {
  const page = await errorBar();
  const host = page.hosts()[0];
  assert.equal(host.parentNode, page.doc.documentElement);
  assert.equal(page.doc.documentElement.lastElementChild, host);
  assert.equal(host.tagName, 'DIV');
  assert.ok(host.shadowRoot, 'open shadow root');
  assert.equal(host.style.getPropertyValue('position'), 'fixed');
  assert.equal(host.style.getPropertyValue('z-index'), '2147483647');
  assert.equal(host.style.getPropertyValue('bottom'), '20px');
  const bar = page.bar();
  assert.ok(bar);
  const parts = [...bar.children].map((el) => [el.tagName, el.textContent]);
  assert.deepEqual(parts, [
    ['SPAN', 'This page could not be loaded.'],
    ['BUTTON', 'Reload'],
    ['BUTTON', 'Go Back'],
    ['BUTTON', 'Home'],
  ]);
  assert.ok(bar.children[1].classList.contains('primary'));
  // The page's style sheets cannot reach inside.
  assert.equal(page.doc.querySelectorAll('button').length, 0);
});

test('error bar: running twice, or before the document is parsed, gives one bar', async () => {
  assert.equal((await errorBar({ runs: 2 })).hosts().length, 1);
  const loading = await errorBar({ runs: 2, whileLoading: true });
  assert.equal(loading.loadingSeen, 'loading');
  assert.equal(loading.hosts().length, 1);
  // A page that marks itself after it was parsed gets no bar.
  const late = await errorBar({ html: '<html><body></body></html>', whileLoading: true });
  late.doc.documentElement.setAttribute('data-velmor-error', '');
  await flush();
  assert.equal(late.hosts().length, 0);
});

test('error bar: the buttons reload, go back or open the root of the current origin', async () => {
  const click = (page, index) => page.bar().children[index].click();
  for (const { name, index, historyLength, expected } of [
    { name: 'Reload', index: 1, historyLength: 3, expected: [['reload']] },
    { name: 'Go Back with history', index: 2, historyLength: 2, expected: [['back']] },
    { name: 'Go Back with a single entry', index: 2, historyLength: 1, expected: [['assign', 'https://app.velmor.example:8443/']] },
    { name: 'Home', index: 3, historyLength: 5, expected: [['assign', 'https://app.velmor.example:8443/']] },
    { name: 'the message', index: 0, historyLength: 2, expected: [] },
  ]) {
    const page = await errorBar({ url: 'https://app.velmor.example:8443/deep/path?q=1', historyLength });
    click(page, index);
    assert.deepEqual(page.calls, expected, name);
  }
  const page = await errorBar();
  page.bar().click();
  assert.deepEqual(page.calls, [], 'a click on the bar itself');
});

test('error bar: texts follow the language global, else the browser, by their first two letters', async () => {
  for (const { lang, navLang, texts } of [
    { lang: 'ko', texts: ERROR_TEXTS.ko },
    { lang: 'ko-KR', texts: ERROR_TEXTS.ko },
    { lang: 'fr', texts: ERROR_TEXTS.en },
    { lang: 'vi', texts: ERROR_TEXTS.vi },
    { navLang: 'ja-JP', texts: ERROR_TEXTS.ja },
    { lang: '', navLang: 'zh-TW', texts: ERROR_TEXTS.zh },
    { navLang: 'de-DE', texts: ERROR_TEXTS.en },
  ]) {
    const page = await errorBar({ lang, navLang });
    assert.deepEqual([...page.bar().children].map((el) => el.textContent), texts, `${lang} / ${navLang}`);
  }
});

// --- plug-in page-API wrapper -------------------------------------------------

function runWrapper(window, plugin, globalName, commands) {
  const context = vm.createContext(window);
  window.window = window;
  vm.runInContext(`${read('plugin-api.js').trim()}(${JSON.stringify(plugin)}, ${JSON.stringify(globalName)}, ${JSON.stringify(commands)});`, context);
  return window;
}

test('plug-in wrapper: invokes the plug-in commands through the page API, or does nothing without it', async () => {
  const invoked = [];
  const withApi = runWrapper({ __VELMOR__: { invoke: (cmd, args) => (invoked.push([cmd, args]), Promise.resolve(true)) } },
    'autostart', '__VELMOR_AUTOSTART__', ['disable', 'enable', 'is_enabled']);
  const api = withApi.__VELMOR_AUTOSTART__;
  assert.deepEqual(Object.keys(api).sort(), ['disable', 'enable', 'isEnabled']);
  assert.equal(await api.isEnabled(), true);
  api.enable({ args: ['--minimized'] });
  assert.deepEqual(JSON.parse(JSON.stringify(invoked)), [
    ['plugin:autostart|is_enabled', {}],
    ['plugin:autostart|enable', { args: ['--minimized'] }],
  ]);
  assert.ok(Object.isFrozen(api));
  assert.throws(() => {
    withApi.__VELMOR_AUTOSTART__ = null;
  }, TypeError);
  assert.equal(withApi.__VELMOR_AUTOSTART__, api, 'the global cannot be replaced');

  const without = runWrapper({}, 'autostart', '__VELMOR_AUTOSTART__', ['enable']);
  assert.equal('__VELMOR_AUTOSTART__' in without, false);

  const existing = { mine: true };
  const taken = runWrapper({ __VELMOR__: { invoke() {} }, __VELMOR_UPDATER__: existing }, 'updater', '__VELMOR_UPDATER__', ['check']);
  assert.equal(taken.__VELMOR_UPDATER__, existing);
});
