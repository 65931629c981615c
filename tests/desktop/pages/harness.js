// Test harness page for the desktop shell: takes scripts from the test's control server on
// loopback, runs them in the page and posts their results back. Shell events are recorded.
window.__events = [];
window.addEventListener('korin:event', (e) => window.__events.push(e.detail));
const control = 'http://127.0.0.1:47900';
const session = Math.random().toString(36).slice(2) + Date.now().toString(36);

async function loop() {
  for (;;) {
    let task;
    try {
      const r = await fetch(control + '/next?s=' + session, { cache: 'no-store' });
      task = await r.json();
    } catch (e) {
      await new Promise((resolve) => setTimeout(resolve, 100));
      continue;
    }
    if (!task || task.id === undefined) continue;
    let out;
    try {
      const fn = new Function('return (async () => {' + task.js + '})()');
      out = { ok: true, value: await fn() };
    } catch (e) {
      out = { ok: false, error: String(e && e.message !== undefined ? e.message : e) };
    }
    await fetch(control + '/result', {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ id: task.id, ...out }),
    });
  }
}
loop();
