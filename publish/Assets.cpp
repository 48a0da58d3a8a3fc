// The style and the two scripts of a published site, kept in the program so
// that a site needs nothing but what `capsule publish` writes: no file and no
// font from elsewhere.

namespace capsule::publish {

extern const char* const kSiteCss;
extern const char* const kCommonJs;
extern const char* const kPageJs;
extern const char* const kIndexJs;

const char* const kSiteCss = R"css(:root {
  --ink: #1b1b1b; --muted: #4a4a4a; --paper: #ffffff; --panel: #f3f4f6;
  --link: #0b57d0; --mark: #ffe066; --focus: #b00060;
  font-family: system-ui, -apple-system, "Segoe UI", Roboto, "Noto Sans", "Noto Sans CJK SC", sans-serif;
  line-height: 1.45; color: var(--ink); background: var(--paper);
}
* { box-sizing: border-box; }
body { margin: 0 auto; max-width: 72rem; padding: 0 1rem 3rem; }
a { color: var(--link); }
a:focus-visible, input:focus-visible, video:focus-visible { outline: 3px solid var(--focus); outline-offset: 2px; }
.skip { position: absolute; left: -999px; }
.skip:focus { left: 1rem; top: 1rem; background: var(--paper); padding: .5rem; z-index: 2; }
header { padding: 1rem 0 .5rem; }
h1 { font-size: 1.6rem; margin: .25rem 0; overflow-wrap: anywhere; }
h2 { font-size: 1.15rem; margin: 1.25rem 0 .5rem; }
.meta, .file, .found { color: var(--muted); margin: .25rem 0; overflow-wrap: anywhere; }
.time { font-variant-numeric: tabular-nums; color: var(--muted); }
label { display: block; font-weight: 600; margin: .25rem 0; }
input[type=search] { width: 100%; max-width: 36rem; font-size: 1.05rem; padding: .5rem .6rem;
  border: 2px solid #6b6b6b; border-radius: 6px; color: var(--ink); background: var(--paper); }
mark { background: var(--mark); color: inherit; }
.player { position: relative; }
.player video { width: 100%; height: auto; max-height: 80vh; background: #000; display: block; }
.textlayer { position: absolute; overflow: hidden; line-height: 1; pointer-events: none; white-space: pre;
  color: transparent; font-size: 1px; }
.textlayer span { position: absolute; color: transparent; white-space: pre; transform-origin: 0 0;
  pointer-events: auto; cursor: text; font-family: sans-serif; }
.textlayer ::selection { background: rgba(0, 90, 255, .35); color: transparent; }
.columns { display: grid; grid-template-columns: minmax(0, 1fr) minmax(0, 2fr); gap: 0 2rem; }
@media (max-width: 46rem) { .columns { grid-template-columns: minmax(0, 1fr); } }
ol.chapters, ol.hits, ol.sections { list-style: none; padding: 0; margin: 0; }
ol.chapters a, ol.hits a { display: block; padding: .4rem .5rem; border-radius: 4px; text-decoration: none;
  color: var(--ink); }
ol.chapters a:hover, ol.hits a:hover { background: var(--panel); }
ol.chapters a.current { background: var(--panel); font-weight: 600; }
ol.hits { max-height: 28rem; overflow-y: auto; }
ol.hits .where { display: block; color: var(--link); font-weight: 600; }
ol.hits .crop { display: block; width: 240px; max-width: 100%; height: 60px; margin: .25rem 0;
  background-repeat: no-repeat; border-radius: 3px; }
.sheet { position: relative; display: inline-block; max-width: 100%; }
.sheet img { display: block; max-width: 100%; height: auto; }
.sheet a.tile { position: absolute; display: block; border-radius: 2px; }
.sheet a.tile:hover { outline: 2px solid #fff; }
.sheet a.tile:focus-visible { outline: 3px solid #ffd400; }
.search { margin: .5rem 0 1rem; }
ul.cards { list-style: none; padding: 0; display: grid; gap: 1.25rem;
  grid-template-columns: repeat(auto-fill, minmax(16rem, 1fr)); }
.card { background: var(--panel); border-radius: 8px; padding: .75rem; }
.card a.poster { display: block; text-decoration: none; color: var(--ink); }
.card img { display: block; width: 100%; aspect-ratio: 4 / 3; object-fit: contain; background: #000;
  border-radius: 4px; }
.card .title { display: block; font-size: 1.1rem; font-weight: 600; margin-top: .5rem; overflow-wrap: anywhere; }
.card ol.sections li { margin: .15rem 0; }
.chapterbar { display: flex; gap: 2px; margin: .35rem 0 0; }
.chapterbar button { flex: 1 1 0; min-width: 1.5rem; overflow: hidden; white-space: nowrap; text-overflow: ellipsis;
  font: inherit; font-size: .85rem; padding: .3rem .4rem; border: 1px solid #6b6b6b; border-radius: 3px;
  background: var(--panel); color: var(--ink); cursor: pointer; text-align: left; }
.chapterbar button:hover { background: #e4e6ea; }
.chapterbar button[aria-current] { background: var(--link); border-color: var(--link); color: #fff; }
button:focus-visible { outline: 3px solid var(--focus); outline-offset: 2px; }
.tools { margin: .5rem 0; }
.tools button { font: inherit; padding: .35rem .7rem; border: 2px solid #6b6b6b; border-radius: 6px;
  background: var(--paper); color: var(--ink); cursor: pointer; }
.notice { border-left: 6px solid #b3261e; background: #fdecea; padding: .6rem .8rem; margin: .5rem 0;
  border-radius: 4px; overflow-wrap: anywhere; }
.notice ul { margin: .3rem 0 0; padding-left: 1.2rem; }
)css";

const char* const kCommonJs = R"js(// What both scripts use: a text folded for finding, each folded character's
// place in the text kept (case, spaces, punctuation and the characters that
// reading confuses, l 1 I | and O 0, do not count); a time as m:ss.
"use strict";
function folded(text) {
  let out = "";
  const at = [];
  for (let i = 0; i < text.length; ++i) {
    let c = text[i].toLowerCase();
    if (!/[\p{L}\p{N}]/u.test(c)) continue;
    if (c === "1" || c === "i" || c === "|") c = "l";
    if (c === "0") c = "o";
    out += c;
    at.push(i);
  }
  return { text: out, at: at };
}
function clock(s) {
  const t = Math.floor(s), m = Math.floor(t / 60), sec = String(t % 60).padStart(2, "0");
  return m >= 60 ? Math.floor(m / 60) + ":" + String(m % 60).padStart(2, "0") + ":" + sec : m + ":" + sec;
}
)js";

const char* const kPageJs = R"js(// A recording's page: the chapters, the sheet's pictures and the words found
// all lead to a time (#t=SECONDS), which the video goes to.
(function () {
  const video = document.getElementById("video");
  const words = JSON.parse(document.getElementById("words").textContent);
  const find = document.getElementById("find");
  const list = document.getElementById("lines");
  const found = document.getElementById("found");
  const chapters = Array.from(document.querySelectorAll("ol.chapters a"));

  function timeOf(hash) {
    const m = /^#t=([0-9]+(?:\.[0-9]+)?)$/.exec(hash);
    return m ? parseFloat(m[1]) : null;
  }
  // A server that does not answer range requests leaves the video unable to
  // go anywhere but on: said on the page, not left as links that do nothing.
  const seekHelp = document.getElementById("seekhelp");
  function covered(t) {
    const r = video.seekable;
    for (let i = 0; i < r.length; ++i) if (r.start(i) - 0.05 <= t && t <= r.end(i) + 0.05) return true;
    return false;
  }
  function cannotSeek() { if (seekHelp) seekHelp.hidden = false; }
  function seek(t) {
    const go = () => {
      const want = Math.min(t, video.duration || t);
      if (!covered(want)) cannotSeek();
      video.currentTime = want;
      video.addEventListener("seeked", () => { if (Math.abs(video.currentTime - want) > 0.5) cannotSeek(); },
                             { once: true });
    };
    if (video.readyState >= 1) go(); else video.addEventListener("loadedmetadata", go, { once: true });
  }
  video.addEventListener("loadedmetadata", () => {
    if (isFinite(video.duration) && video.duration > 0 && !covered(video.duration / 2)) cannotSeek();
  });
  // Links to a time seek even when the address already ends in the same time.
  document.addEventListener("click", (e) => {
    const a = e.target.closest && e.target.closest("a[href^='#t=']");
    if (!a) return;
    const t = timeOf(a.getAttribute("href"));
    if (t === null) return;
    e.preventDefault();
    history.replaceState(null, "", a.getAttribute("href"));
    seek(t);
    video.focus({ preventScroll: true });
  });
  window.addEventListener("hashchange", () => { const t = timeOf(location.hash); if (t !== null) seek(t); });
  const start = timeOf(location.hash);
  if (start !== null) seek(start);

  // A group of controls that is one tab stop: the arrows, Home and End move
  // inside it, and Tab leaves from the one last used.
  function roving(box, items, keys) {
    box.addEventListener("keydown", (e) => {
      const all = items(), at = all.indexOf(document.activeElement);
      if (at < 0) return;
      const to = e.key === keys[0] ? at - 1 : e.key === keys[1] ? at + 1 : e.key === "Home" ? 0
               : e.key === "End" ? all.length - 1 : null;
      if (to === null) return;
      e.preventDefault();
      const next = all[Math.max(0, Math.min(all.length - 1, to))];
      all.forEach((x) => { x.tabIndex = x === next ? 0 : -1; });
      next.focus();
    });
    box.addEventListener("focusin", (e) => {
      const all = items();
      if (all.includes(e.target)) all.forEach((x) => { x.tabIndex = x === e.target ? 0 : -1; });
    });
  }

  // The chapter being played is marked, in the list and on the bar.
  const bar = document.getElementById("chapterbar");
  const parts = bar ? Array.from(bar.querySelectorAll("button")) : [];
  parts.forEach((b) => b.addEventListener("click", () => {
    const t = parseFloat(b.dataset.t);
    history.replaceState(null, "", "#t=" + t.toFixed(1));
    seek(t);
  }));
  if (bar) roving(bar, () => parts, ["ArrowLeft", "ArrowRight"]);
  const starts = chapters.map((a) => timeOf(a.getAttribute("href")));
  video.addEventListener("timeupdate", () => {
    let at = -1;
    starts.forEach((s, i) => { if (video.currentTime + 0.05 >= s) at = i; });
    for (const marks of [chapters, parts]) marks.forEach((a, i) => {
      a.classList.toggle("current", i === at);
      if (i === at) a.setAttribute("aria-current", "true"); else a.removeAttribute("aria-current");
    });
  });

  // The page's address at the moment shown, to send to someone: opening it
  // goes to the same moment.
  const share = document.getElementById("share"), shared = document.getElementById("shared");
  function copied(text) {
    // Where the clipboard is not offered (an old browser, a page not served
    // securely), a selection is copied instead.
    const area = document.createElement("textarea");
    area.value = text;
    area.setAttribute("readonly", "");
    Object.assign(area.style, { position: "fixed", top: "-100px", opacity: "0" });
    document.body.append(area);
    area.select();
    let done = false;
    try { done = document.execCommand("copy"); } catch (e) { done = false; }
    area.remove();
    return done;
  }
  if (share) share.addEventListener("click", async () => {
    const hash = "#t=" + video.currentTime.toFixed(1);
    history.replaceState(null, "", hash);
    const link = location.href;
    let done = false;
    try { await navigator.clipboard.writeText(link); done = true; } catch (e) { done = copied(link); }
    shared.textContent = done ? "Link copied: " + link : "Copy this link: " + link;
    shared.dataset.link = link;
  });

  // The paused video's words as text where they stand on the picture:
  // unseen, but the browser's own selection, copy and find work on them.
  // (A page published before the layer has neither.)
  const layerScript = document.getElementById("layer"), layer = document.getElementById("textlayer");
  const layerData = layerScript ? JSON.parse(layerScript.textContent) : { sizes: [], words: [] };
  function showLayer() {
    if (!layer) return;
    layer.replaceChildren();
    layer.hidden = true;
    const vw = video.videoWidth, vh = video.videoHeight;
    if (!video.paused || video.seeking || !vw || !vh) return;
    // The picture inside the video's box: scaled to fit, centred.
    const bw = video.clientWidth, bh = video.clientHeight, scale = Math.min(bw / vw, bh / vh);
    const w = vw * scale, h = vh * scale;
    Object.assign(layer.style, { left: video.offsetLeft + (bw - w) / 2 + "px", top: video.offsetTop + (bh - h) / 2 + "px",
                                 width: w + "px", height: h + "px" });
    const t = video.currentTime + 0.001;
    const shown = layerData.words.filter((x) => x[0] <= t && t < x[1]).map((x) => {
      const size = layerData.sizes[x[2]] || [vw, vh], sx = w / size[0], sy = h / size[1];
      return { x: x[3] * sx, y: x[4] * sy, w: x[5] * sx, h: x[6] * sy, text: x[7] };
    });
    // In reading order, a break between lines, so that a copy keeps them.
    shown.sort((a, b) => (Math.abs(a.y - b.y) < Math.min(a.h, b.h) / 2 ? a.x - b.x : a.y - b.y));
    shown.forEach((x, i) => {
      if (i > 0) layer.append(Math.abs(x.y - shown[i - 1].y) < Math.min(x.h, shown[i - 1].h) / 2
                              ? document.createTextNode(" ") : document.createElement("br"));
      const span = document.createElement("span");
      span.textContent = x.text;
      Object.assign(span.style, { left: x.x + "px", top: x.y + "px", fontSize: x.h + "px" });
      layer.append(span);
      x.span = span;
    });
    layer.hidden = false;
    // Each word stretched to its box, as wide as the picture's.
    for (const x of shown) {
      const measured = x.span.getBoundingClientRect().width;
      if (measured > 0) x.span.style.transform = "scaleX(" + x.w / measured + ")";
    }
  }
  for (const e of ["pause", "seeked", "loadeddata", "play"]) video.addEventListener(e, showLayer);
  window.addEventListener("resize", showLayer);

  const keys = words.map((w) => folded(w[2]));
  function marked(text, key, from, length) {
    const a = key.at[from], b = key.at[from + length - 1] + 1;
    const span = document.createElement("span");
    span.append(text.slice(0, a));
    const m = document.createElement("mark");
    m.textContent = text.slice(a, b);
    span.append(m, text.slice(b));
    return span;
  }
  roving(list, () => Array.from(list.querySelectorAll("a")), ["ArrowUp", "ArrowDown"]);
  function show() {
    const query = folded(find.value).text;
    list.replaceChildren();
    let shown = 0;
    words.forEach((w, i) => {
      const from = query ? keys[i].text.indexOf(query) : 0;
      if (from < 0) return;
      const li = document.createElement("li");
      const a = document.createElement("a");
      a.href = "#t=" + w[0].toFixed(1);
      a.tabIndex = shown === 0 ? 0 : -1;
      const time = document.createElement("span");
      time.className = "time";
      time.textContent = clock(w[0]) + " ";
      a.append(time, query ? marked(w[2], keys[i], from, query.length) : w[2]);
      li.append(a);
      list.append(li);
      ++shown;
    });
    found.textContent = query ? (shown === 1 ? "1 place" : shown + " places") + " found"
                              : words.length + " lines of words on screen";
  }
  find.addEventListener("input", show);
  show();
})();
)js";

const char* const kIndexJs = R"js(// The index: one search over every recording's title, sections and words on
// screen; each hit links to its moment in the recording's page.
(function () {
  const site = window.capsuleSite || [];
  const find = document.getElementById("find");
  const hits = document.getElementById("hits");
  const found = document.getElementById("found");
  const most = 200;

  // Every text that can be found, with where it leads.
  const places = [];
  site.forEach((r) => {
    places.push({ r: r, t: 0, kind: "title", text: r.title, key: folded(r.title) });
    r.chapters.forEach((c, i) => {
      const text = (i + 1) + ". " + c[0];
      places.push({ r: r, t: c[1], kind: "section", text: text, key: folded(text) });
    });
    r.words.forEach((w) => places.push({ r: r, t: w[0], kind: "words", text: w[1], key: folded(w[1]), section: w[2],
                                         crop: w.length > 3 ? w[3] : -1 }));
  });
  // Words on screen are named by their own section in a recording of several.
  function heading(p) {
    const c = p.r.chapters;
    if (p.kind === "words" && c.length > 1 && c[p.section]) return (p.r.name || p.r.title) + " — " + c[p.section][0];
    return p.r.title;
  }

  function show() {
    const query = folded(find.value).text;
    hits.replaceChildren();
    if (!query) { found.textContent = ""; return; }
    let count = 0;
    for (const p of places) {
      const from = p.key.text.indexOf(query);
      if (from < 0) continue;
      if (++count > most) continue;
      const li = document.createElement("li");
      const a = document.createElement("a");
      a.href = encodeURI(p.r.folder) + "/page.html#t=" + p.t.toFixed(1);
      const where = document.createElement("span");
      where.className = "where";
      where.textContent = heading(p) + " · " + clock(p.t) + (p.kind === "words" ? "" : " · " + p.kind);
      const b = p.key.at[from], e = p.key.at[from + query.length - 1] + 1;
      const m = document.createElement("mark");
      m.textContent = p.text.slice(b, e);
      a.append(where, p.text.slice(0, b), m, p.text.slice(e));
      // The line's picture where it appeared, a cell of the recording's crops.png.
      if (p.crop >= 0) {
        const crop = document.createElement("span");
        crop.className = "crop";
        crop.setAttribute("role", "img");
        crop.setAttribute("aria-label", "The screen at " + clock(p.t));
        crop.style.backgroundImage = "url(" + encodeURI(p.r.folder) + "/crops.png)";
        crop.style.backgroundPosition = -(p.crop % 8) * 240 + "px " + -Math.floor(p.crop / 8) * 60 + "px";
        a.append(crop);
      }
      li.append(a);
      hits.append(li);
    }
    found.textContent = count === 0 ? "Nothing found"
      : (count === 1 ? "1 place" : count + " places") + " found" + (count > most ? ", the first " + most + " shown" : "");
  }
  find.addEventListener("input", show);
  if (find.value) show();
})();
)js";

}  // namespace capsule::publish
