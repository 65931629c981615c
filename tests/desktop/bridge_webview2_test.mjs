// The bridge script with WebView2's transport, run in Node's VM against a stand-in of the page
// (window, location, chrome.webview): no WebView2 runs here, so this is where the transport's
// JavaScript itself is exercised. The script is taken from desktop/shell/bridge_script.h and
// put together as bridge_script_for() does.
//
// Usage: node bridge_webview2_test.mjs path/to/bridge_script.h
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import vm from 'node:vm';

const header = readFileSync(process.argv[2], 'utf8');
const raw = (name) => {
  const match = header.match(new RegExp(`${name}\\[\\] =\\s*R"JS\\(([\\s\\S]*?)\\)JS"`));
  assert.ok(match, `${name} in the header`);
  return match[1];
};
const script = (origins) =>
  raw('kBridgeScript')
    .replace('/*TRANSPORT*/', raw('kWebview2Transport'))
    .replace('/*OWN_ORIGINS*/[]', JSON.stringify(origins));

function page(origin) {
  const posted = [];
  const messageListeners = [];
  const windowListeners = {};
  const url = new URL(origin + '/index.html');
  const window = {
    chrome: {
      webview: {
        postMessage: (m) => posted.push(structuredClone(m)),
        addEventListener: (type, fn) => type === 'message' && messageListeners.push(fn),
      },
    },
    addEventListener: (type, fn) => (windowListeners[type] ??= []).push(fn),
    dispatchEvent: (e) => (windowListeners[e.type] ?? []).forEach((fn) => fn(e)),
  };
  class CustomEvent {
    constructor(type, init) {
      this.type = type;
      this.detail = init.detail;
    }
  }
  const context = vm.createContext({ window, location: url, document: {}, CustomEvent, Map, Promise, JSON, Error, String, Object });
  vm.runInContext(script(['http://korin.localhost']), context);
  const host = (data) => messageListeners.forEach((fn) => fn({ data }));
  return { window, posted, host, windowListeners };
}

// The application's own page: calls go out as {id, message}, answers come back by id, in any
// order; errors reject with the shell's text; events reach 'korin:event'.
{
  const p = page('http://korin.localhost');
  const korin = p.window.__KORIN__;
  assert.ok(korin, 'the bridge on the own origin');
  const version = korin.invoke('app.version');
  const current = korin.invoke('deep_link.get_current', {});
  const refused = korin.invoke('window.close');
  assert.deepEqual(p.posted.map((m) => [m.id, JSON.parse(m.message)]), [
    [1, { command: 'app.version', args: {} }],
    [2, { command: 'deep_link.get_current', args: {} }],
    [3, { command: 'window.close', args: {} }],
  ]);
  p.host({ id: 3, error: 'comando no permitido: window.close' });
  p.host({ id: 2, answer: 'null' });
  p.host({ id: 99, answer: '"nadie"' });  // an id nobody waits for is ignored
  p.host({ id: 1, answer: '"0.7.0"' });
  p.host({ id: 1, answer: '"otra vez"' });  // a second answer to the same call is ignored
  assert.equal(await version, '0.7.0');
  assert.equal(await current, null);
  await assert.rejects(refused, { message: 'comando no permitido: window.close' });

  const seen = [];
  p.window.addEventListener('korin:event', (e) => seen.push(e.detail));
  p.host({ event: 'deep-link://new-url', payload: ['com.korinsw.selden:/oauth?code=a&state=b'] });
  p.host('texto suelto');
  p.host(null);
  assert.deepEqual(JSON.parse(JSON.stringify(seen)), [{ event: 'deep-link://new-url', payload: ['com.korinsw.selden:/oauth?code=a&state=b'] }]);
  assert.throws(() => { p.window.__KORIN__ = null; }, TypeError, 'the bridge cannot be replaced');
}

// Any other origin gets no bridge and no message listener.
{
  const p = page('https://evil.example');
  assert.equal(p.window.__KORIN__, undefined);
  p.host({ id: 1, answer: '"x"' });
  assert.equal(p.posted.length, 0);
}

console.log('bridge_webview2_test: ok');
