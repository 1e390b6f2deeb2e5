// Tarvok page runtime: the page's side of the window shell's bridge. Served by the page
// server at "/__tarvok/runtime.js" and loaded by index.html as a classic script before the
// page's modules, it provides
//   window.tarvok.call(id, args)            -> Promise (a call by method identifier)
//   window.tarvok.callByName(name, args)    -> Promise (a call by qualified binding name)
//   window.tarvok.on(name, callback)        -> function that ends the subscription
// Promises reject with an Error whose message is the native error's text.
//
// Session: the launch address carries a single-use token ("t"). The runtime removes it from
// the visible address at once, exchanges it for the window's session secret and keeps the
// secret in sessionStorage, so a reload of the same window keeps its session. A random nonce
// stored with the token before the exchange lets a page reloaded during the exchange repeat it;
// anyone else holding the address only finds a spent token.
(function () {
  'use strict';
  if (window.tarvok) return;

  var STORE = 'tarvok.bridge';
  var RESULT_EVENT = '__tarvok:result';
  var SURFACE_EVENT = '__tarvok:surface';

  function readStore() {
    try {
      return JSON.parse(window.sessionStorage.getItem(STORE) || '{}') || {};
    } catch (e) {
      return {};
    }
  }
  function writeStore(v) {
    try {
      window.sessionStorage.setItem(STORE, JSON.stringify(v));
    } catch (e) {
      // No storage: the session lasts as long as this page.
    }
  }
  function randomHex(bytes) {
    var a = new Uint8Array(bytes);
    window.crypto.getRandomValues(a);
    var s = '';
    for (var i = 0; i < a.length; i++) s += (a[i] < 16 ? '0' : '') + a[i].toString(16);
    return s;
  }
  function delay(ms) {
    return new Promise(function (r) { setTimeout(r, ms); });
  }

  var state = readStore();

  // Take the token out of the address before anything else can read or keep it.
  (function takeToken() {
    var url;
    try {
      url = new URL(window.location.href);
    } catch (e) {
      return;
    }
    var token = url.searchParams.get('t');
    if (token === null) return;
    url.searchParams.delete('t');
    var q = url.searchParams.toString();
    try {
      window.history.replaceState(window.history.state, '', url.pathname + (q ? '?' + q : '') + url.hash);
    } catch (e) {
      // Nothing to do: the token is spent by the exchange anyway.
    }
    if (token) {
      // A new launch address replaces whatever this tab held before.
      state = { token: token, nonce: randomHex(16) };
      writeStore(state);
    }
  })();

  function failure(text) {
    return new Error(text);
  }

  async function readOutcome(res) {
    var text = await res.text();
    var body = null;
    try {
      body = text ? JSON.parse(text) : null;
    } catch (e) {
      body = null;
    }
    if (body && typeof body === 'object') return { status: res.status, body: body };
    return { status: res.status, body: { ok: false, error: 'HTTP ' + res.status + (text ? ': ' + text : '') } };
  }

  async function establish() {
    if (state.secret) return state.secret;
    if (!state.token) throw failure('页面没有会话（启动地址缺少令牌）');
    var lastError = null;
    for (var attempt = 0; attempt < 5; attempt++) {
      var res;
      try {
        res = await fetch('/__tarvok/session', {
          method: 'POST',
          headers: { 'Content-Type': 'application/json' },
          body: JSON.stringify({ token: state.token, nonce: state.nonce || '' }),
          cache: 'no-store',
          credentials: 'omit',
        });
      } catch (e) {
        lastError = failure('无法连接页面服务器：' + (e && e.message ? e.message : e));
        await delay(200 * (attempt + 1));
        continue;
      }
      var out = await readOutcome(res);
      if (res.ok && out.body.ok && typeof out.body.secret === 'string') {
        state = { secret: out.body.secret };
        writeStore(state);
        return state.secret;
      }
      throw failure(out.body.error || 'HTTP ' + res.status);
    }
    throw lastError;
  }

  var ready = establish();
  // The secret once the session stands: from then on a call's request leaves at once, inside
  // the caller's task, instead of waiting for the end of that task and of the work queued
  // before it (a caller that goes on to build a view would hold it back).
  var secretNow = null;
  ready.then(function (secret) { secretNow = secret; }, function (e) {
    console.error('[tarvok] ' + e.message);
  });

  // ---- calls ---------------------------------------------------------------------------

  var pending = new Map(); // call number -> { resolve, reject, busy }
  var pollTimer = null;

  function settle(body, resolve, reject) {
    if (body.ok === true) resolve(body.result === undefined ? null : body.result);
    else reject(failure(typeof body.error === 'string' ? body.error : String(body.error)));
  }

  async function post(path, bodyText, secret) {
    return fetch(path, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Tarvok-Secret': secret },
      body: bodyText,
      cache: 'no-store',
      credentials: 'omit',
    });
  }

  function invoke(path, args) {
    return new Promise(function (resolve, reject) {
      var list = args === undefined || args === null ? [] : Array.prototype.slice.call(args);
      var bodyText;
      try {
        bodyText = JSON.stringify(list);
      } catch (e) {
        reject(failure('调用参数无法编码：' + e.message));
        return;
      }
      var sent = secretNow !== null
        ? post(path, bodyText, secretNow)
        : ready.then(function (secret) { return post(path, bodyText, secret); });
      sent
        .then(readOutcome)
        .then(function (out) {
          if (out.status === 202 && out.body.pending != null) {
            pending.set(String(out.body.pending), { resolve: resolve, reject: reject, busy: false });
            schedulePoll();
            return;
          }
          settle(out.body, resolve, reject);
        })
        .catch(function (e) {
          reject(e instanceof Error ? e : failure(String(e)));
        });
    });
  }

  // A call that outlived its request: its result is announced on the event stream.
  function fetchResult(id) {
    var entry = pending.get(id);
    if (!entry || entry.busy) return;
    entry.busy = true;
    ready
      .then(function (secret) { return post('/__tarvok/result/' + encodeURIComponent(id), '', secret); })
      .then(readOutcome)
      .then(function (out) {
        entry.busy = false;
        if (out.status === 202) return;
        pending.delete(id);
        settle(out.body, entry.resolve, entry.reject);
      })
      .catch(function () {
        entry.busy = false; // try again on the next announcement or poll
      });
  }

  function pollAll() {
    pending.forEach(function (_, id) { fetchResult(id); });
  }

  // A slow look now and then, in case an announcement was missed while the stream was away.
  function schedulePoll() {
    if (pollTimer !== null) return;
    pollTimer = setInterval(function () {
      if (pending.size === 0) {
        clearInterval(pollTimer);
        pollTimer = null;
        return;
      }
      pollAll();
    }, 3000);
  }

  function call(id, args) {
    return invoke('/__tarvok/call/' + (Number(id) >>> 0), args);
  }

  function callByName(name, args) {
    return invoke('/__tarvok/callname/' + encodeURIComponent(String(name)), args);
  }

  // ---- events --------------------------------------------------------------------------

  var listeners = new Map(); // name -> array of callbacks

  function on(name, callback) {
    name = String(name);
    if (typeof callback !== 'function') return function () {};
    var box = { fn: callback };
    var list = listeners.get(name);
    if (!list) listeners.set(name, (list = []));
    list.push(box);
    return function off() {
      var l = listeners.get(name);
      if (!l) return;
      var i = l.indexOf(box);
      if (i >= 0) l.splice(i, 1);
      if (l.length === 0) listeners.delete(name);
    };
  }

  function deliver(name, data) {
    var list = listeners.get(name);
    if (!list) return;
    var event = { name: name, data: data === undefined ? null : data };
    list.slice().forEach(function (box) {
      try {
        box.fn(event);
      } catch (e) {
        console.error(e);
      }
    });
  }

  function surface(cmd) {
    if (!cmd || typeof cmd !== 'object') return;
    try {
      var hasSize = cmd.width != null && cmd.height != null;
      var hasPlace = cmd.x != null && cmd.y != null;
      if ((cmd.op === 'resize' || cmd.op === 'bounds') && hasSize) window.resizeTo(Number(cmd.width), Number(cmd.height));
      if ((cmd.op === 'move' || cmd.op === 'bounds') && hasPlace) window.moveTo(Number(cmd.x), Number(cmd.y));
      if (cmd.op === 'close') window.close();
      if (cmd.op === 'focus') window.focus();
    } catch (e) {
      console.error(e);
    }
  }

  var source = null;
  var lastId = state.last != null ? String(state.last) : null;
  var retryMs = 500;

  function remember(id) {
    lastId = id;
    var s = readStore();
    if (s.secret === state.secret) {
      s.last = id;
      writeStore(s);
    }
  }

  function connect(secret) {
    var url = '/__tarvok/events?s=' + encodeURIComponent(secret);
    if (lastId !== null) url += '&last=' + encodeURIComponent(lastId);
    var es = new EventSource(url);
    source = es;
    es.onopen = function () {
      retryMs = 500;
      pollAll();
    };
    es.onmessage = function (e) {
      if (e.lastEventId) remember(e.lastEventId);
      var msg;
      try {
        msg = JSON.parse(e.data);
      } catch (err) {
        return;
      }
      if (!msg || typeof msg.name !== 'string') return;
      if (msg.name === RESULT_EVENT) {
        if (msg.data && msg.data.call != null) fetchResult(String(msg.data.call));
        return;
      }
      if (msg.name === SURFACE_EVENT) {
        surface(msg.data);
        return;
      }
      deliver(msg.name, msg.data);
    };
    es.onerror = function () {
      // The browser reconnects by itself (sending Last-Event-ID) while the source is open;
      // once it gave up (the server refused or ended the stream), open a new one ourselves.
      if (es.readyState !== EventSource.CLOSED || source !== es) return;
      source = null;
      setTimeout(function () { connect(secret); }, retryMs);
      retryMs = Math.min(retryMs * 2, 5000);
    };
  }

  ready.then(connect, function () {});

  var api = {
    call: call,
    callByName: callByName,
    on: on,
    ready: ready.then(function () { return true; }),
  };
  api.ready.catch(function () {});
  Object.freeze(api);
  Object.defineProperty(window, 'tarvok', { value: api, writable: false, configurable: false, enumerable: true });
})();
