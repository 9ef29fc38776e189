// What the test pages share: a websocket to a service path of mwservice whose every frame is
// kept in `frames`, and a call that waits for its method's reply frame.
const frames = [];
let waiting = null;

function open(url) {
  return new Promise((resolve, reject) => {
    const ws = new WebSocket(url);
    ws.onopen = () => resolve(ws);
    ws.onerror = () => reject(new Error('websocket error'));
    ws.onmessage = (e) => {
      frames.push(e.data);
      if (waiting && e.data.startsWith('1|' + waiting.name + '|')) {
        const w = waiting;
        waiting = null;
        w.resolve(JSON.parse(e.data.slice(w.name.length + 3)));
      }
    };
  });
}

function call(ws, name, param) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(name + ': timeout')), 15000);
    waiting = {name, resolve: (v) => { clearTimeout(timer); resolve(v); }};
    ws.send('1|' + name + '|' + JSON.stringify(param));
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Shows the page's outcome and posts it to the page's own server.
async function report(r) {
  document.getElementById('out').textContent = JSON.stringify(r);
  await fetch('/result', {method: 'POST', body: JSON.stringify(r)});
}
