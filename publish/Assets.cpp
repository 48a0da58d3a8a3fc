// The style and the two scripts of a published site, kept in the program so
// that a site needs nothing but what `capsule publish` writes: no file and no
// font from elsewhere.

namespace capsule::publish {

// A namespace-scope const object has internal linkage in C++ unless it was first declared extern.
// These four declarations therefore have to stand before the definitions: without them the file
// still compiles, but other translation units cannot link to the names. The second const makes the
// pointer itself fixed, not just the text. The texts are string literals, which live as long as
// the program, so a caller must not free them. Each is a raw literal: backslashes in the scripts'
// regular expressions come out exactly as typed, and the only thing that ends a text is its own
// delimiter, )css" or )js".
extern const char* const kSiteCss;
// Has to run before either of the other scripts. Both call clock as a plain global function, and
// the page script also calls folded and findIn. It is not wrapped in a function as they are,
// because its names must stay visible to them. A rename here has to be made in those two texts as
// well, and the C++ compiler cannot notice a mismatch, since it sees only strings.
extern const char* const kCommonJs;
// The page must hold the elements with ids video, words, find, lines and found, since the script
// uses them unchecked. seekhelp, chapterbar, textlayer, layer and share may be absent, but a page
// with share needs shared too. The words element is a JSON list whose entries carry the seconds at
// index 0 and the text at index 2. A layer word is [from, to, index into sizes, x, y, width,
// height, text], shown while from <= time < to. Its box is in pixels of the size at that index, or
// of the video's own size when there is none.
extern const char* const kPageJs;
// Data pieces are scripts that call window.capsuleCards, capsuleWords, capsuleTexts or
// capsuleDirectory, so those names and argument shapes are a contract with whatever writes the
// pieces. A piece fills its map as it runs, before onload resolves the promise, so code after an
// awaited load can read the map. A failed load is dropped from the scripts map, so a later call
// tries again. A card page is named by folder index, sort value and page counted from 0, joined by
// hyphens. When a late piece arrives, it is drawn only if its name is still the one wanted.
extern const char* const kIndexJs;

// Several rules here carry the scripts' arithmetic. The .crop box of 240 by 60 pixels is one cell
// of crops.png, eight to a row: crop 10 is shown at -480px -60px, so a new size must be changed in
// the index script too. The .textlayer ignores the pointer while its spans accept it, so clicks
// between words reach the video. Its line-height of 1 keeps a span as high as its font size, and
// transform-origin 0 0 lets scaleX stretch a word from its left edge. The [hidden] rules are
// needed because display: flex would otherwise override the hidden attribute.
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
ol.hits button.more { margin: .4rem .5rem; font-size: 1rem; }
ol.hits .where { display: block; color: var(--link); font-weight: 600; }
ol.hits .crop { display: block; width: 240px; max-width: 100%; height: 60px; margin: .25rem 0;
  background-repeat: no-repeat; border-radius: 3px; }
.sheet { position: relative; display: inline-block; max-width: 100%; }
.sheet img { display: block; max-width: 100%; height: auto; }
.sheet a.tile { position: absolute; display: block; border-radius: 2px; }
.sheet a.tile:hover { outline: 2px solid #fff; }
.sheet a.tile:focus-visible { outline: 3px solid #ffd400; }
.search { margin: .5rem 0 1rem; position: relative; }
.search .found { min-height: 1.45em; }
/* The hits float over the cards, which stay where they are. */
.search ol.hits { position: absolute; z-index: 3; left: 0; right: 0; max-width: 48rem; max-height: 70vh;
  background: var(--paper); border: 1px solid #9a9a9a; border-radius: 6px; padding: .25rem;
  box-shadow: 0 6px 18px rgba(0, 0, 0, .2); }
.view { display: flex; flex-wrap: wrap; gap: .5rem 1.5rem; align-items: center; }
.view label { font-weight: 400; }
.view[hidden], .view label[hidden], nav.pages[hidden] { display: none; }
.view select, nav.pages button { font-size: 1rem; padding: .3rem .5rem; }
nav.pages { display: flex; gap: 1rem; align-items: center; justify-content: center; margin: 1rem 0; }
ul.cards { list-style: none; padding: 0; display: grid; gap: 1.25rem;
  grid-template-columns: repeat(auto-fill, minmax(16rem, 1fr)); }
.card { background: var(--panel); border-radius: 8px; padding: .75rem; }
.card a.poster { display: block; text-decoration: none; color: var(--ink); }
.card img { display: block; width: 100%; height: auto; aspect-ratio: 4 / 3; object-fit: contain; background: #000;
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
// place in the text kept (case, spaces and punctuation do not count), matched
// forgiving the strokes reading confuses (l, 1 and a capital I; O and 0) but
// never a lowercase i for an l; a time as m:ss.
"use strict";
const CAPITAL_I = "\uE049";  // stands for i (case does not count) and for l and 1
function folded(text) {
  let out = "";
  const at = [];
  for (let i = 0; i < text.length; ++i) {
    if (!/[\p{L}\p{N}]/u.test(text[i])) continue;
    let c = text[i] === "I" ? CAPITAL_I : text[i].toLowerCase();
    if (c === "0") c = "o";
    out += c;
    at.push(i);
  }
  return { text: out, at: at };
}
function stroke(c) { return c === "l" || c === "1" || c === CAPITAL_I; }
function same(a, b) {
  return a === b || (stroke(a) && stroke(b)) || (a === "i" && b === CAPITAL_I) || (a === CAPITAL_I && b === "i");
}
// Where the folded query first stands in the folded text; -1: nowhere.
function findIn(text, query) {
  next: for (let s = 0; s + query.length <= text.length; ++s) {
    for (let k = 0; k < query.length; ++k)
      if (!same(query[k], text[s + k])) continue next;
    return s;
  }
  return -1;
}
function clock(s) {
  const t = Math.floor(s), m = Math.floor(t / 60), sec = String(t % 60).padStart(2, "0");
  return m >= 60 ? Math.floor(m / 60) + ":" + String(m % 60).padStart(2, "0") + ":" + sec : m + ":" + sec;
}
)js";

// Seeking waits for the metadata, as duration and seekable ranges are unknown before it.
// replaceState fires no hashchange, so click handlers call seek themselves. Chapter starts must be
// in ascending order, since the last one passed is marked. showLayer rebuilds from nothing on each
// event and leaves the layer hidden while the video plays or seeks. For a 1920 by 1080 video in a
// 960 by 600 box the scale is 0.5, the picture 960 by 540, and the layer starts 30 pixels down.
// Words are measured only after the layer is unhidden, because a hidden element has width 0.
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
  // Where a seek lands is judged for the last one asked only: a seek asked
  // while another is under way ends both with one "seeked", at the second's time.
  let seeks = 0;
  function seek(t) {
    const go = () => {
      const want = Math.min(t, video.duration || t), mine = ++seeks;
      if (!covered(want)) cannotSeek();
      video.currentTime = want;
      video.addEventListener("seeked", () => { if (mine === seeks && Math.abs(video.currentTime - want) > 0.5) cannotSeek(); },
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
      const from = query ? findIn(keys[i].text, query) : 0;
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

// A place id is recording * 2^20 + place, and a posting's key is id * 4096 + word number:
// recording 3, place 2, word 5 gives id 3145730 and key 12884910085. Ids must stay below 2^40, so
// that keys stay exact in a double and rank can pack the score above the id. With two words, a
// title holding both as a phrase scores 8 + 2 + 1 = 11 of top 12, and the smallest packed value
// sorts first. In the postings "hB" reads as 1 + 1 * 32 = 33. After each await, asked or
// ready.query is compared again, so an overtaken search shows nothing.
const char* const kIndexJs = R"js(// The index: the cards a page at a time, and one search over every
// recording's title, sections and words on screen, whose data comes in
// pieces (search/*.js) loaded as a query needs them; each hit links to its
// moment in the recording's page.
(function () {
  const site = JSON.parse(document.getElementById("site").textContent);
  const find = document.getElementById("find");
  const hits = document.getElementById("hits");
  const found = document.getElementById("found");
  // Hits shown at first, and at each "more".
  const soon = 6, first = 20, most = 50;

  // Scripts loaded once each; every piece hands its data to one of the
  // functions below as it runs.
  const scripts = new Map();
  function load(src) {
    let p = scripts.get(src);
    if (!p) {
      p = new Promise((resolve, reject) => {
        const s = document.createElement("script");
        s.src = src;
        s.onload = resolve;
        s.onerror = () => { scripts.delete(src); s.remove(); reject(new Error("cannot load " + src)); };
        document.head.append(s);
      });
      scripts.set(src, p);
    }
    return p;
  }
  const cardPages = new Map(), wordFiles = new Map(), textFiles = new Map();
  let directory = null;
  window.capsuleCards = (d) => { cardPages.set(d[0], d[1]); if (d[0] === wanted()) showCards(); };
  window.capsuleWords = (n, words) => wordFiles.set(n, words);
  window.capsuleTexts = (d) => textFiles.set(d[0], d[1]);
  window.capsuleDirectory = (d) => {
    directory = { keys: new Map(d.keys), sorted: d.keys.map((k) => k[0]).sort(), texts: d.texts, common: d.common };
  };

  // --- the cards ---
  const cardsList = document.getElementById("cards");
  const sort = document.getElementById("sort"), inFolder = document.getElementById("in");
  const previous = document.getElementById("previous"), next = document.getElementById("next");
  const pageLabel = document.getElementById("page");
  let page = 0;
  site.sets.forEach((s, i) => {
    const o = document.createElement("option");
    o.value = i;
    o.textContent = (i === 0 ? "all folders" : s[0] || "a folder not known") + " (" + s[1] + ")";
    inFolder.append(o);
  });
  if (site.sets.length <= 2) document.getElementById("in-label").hidden = true;
  document.querySelector(".view").hidden = false;
  function pages() { return Math.max(1, Math.ceil(site.sets[inFolder.value][1] / site.page)); }
  function wanted() { return inFolder.value + "-" + sort.value + "-" + page; }
  // A folder's name as a link's path: all but the plainly safe %-escaped, as
  // index.html's first cards are (a folder renamed by hand may hold "#", ","
  // or a space, which would end a link or a srcset's entry).
  function folderHref(folder) {
    return encodeURIComponent(folder).replace(/[!'()*]/g, (c) => "%" + c.charCodeAt(0).toString(16).toUpperCase());
  }
  function card(c) {
    const [folder, title, file, about, date, w, h, sections, poster, small, smallWidth] = c;
    const pageUrl = folderHref(folder) + "/page.html";
    const li = document.createElement("li");
    li.className = "card";
    const a = document.createElement("a");
    a.className = "poster";
    a.href = pageUrl;
    const img = document.createElement("img");
    img.src = folderHref(folder) + "/" + (poster || "poster.png");
    // The poster at two thirds its size, where the screen needs no more.
    if (small) {
      img.srcset = folderHref(folder) + "/" + small + " " + smallWidth + "w, " + img.getAttribute("src") + " " + w + "w";
      img.sizes = site.sizes;
    }
    img.alt = "";
    img.loading = "lazy";
    img.width = w;
    img.height = h;
    const name = document.createElement("span");
    name.className = "title";
    name.textContent = title;
    a.append(img, name);
    const meta = document.createElement("p");
    meta.className = "meta";
    meta.textContent = about + (date ? " · " + date : "");
    const fileName = document.createElement("p");
    fileName.className = "file";
    fileName.textContent = file;
    const ol = document.createElement("ol");
    ol.className = "sections";
    ol.setAttribute("aria-label", "Sections of " + title);
    sections.forEach((s, i) => {
      const item = document.createElement("li");
      const link = document.createElement("a");
      link.href = pageUrl + "#t=" + s[1].toFixed(1);
      link.textContent = (i + 1) + ". " + s[0];
      const time = document.createElement("span");
      time.className = "time";
      time.textContent = clock(s[1]);
      item.append(link, " ", time);
      ol.append(item);
    });
    li.append(a, meta, fileName, ol);
    return li;
  }
  // The first page by title comes in index.html (data-shown names it); the
  // others are drawn from their pieces.
  function showCards() {
    const id = wanted();
    if (cardsList.dataset.shown !== id) {
      const cards = cardPages.get(id);
      if (!cards) { load("cards/" + id + ".js").catch(() => {}); return; }
      cardsList.replaceChildren(...cards.map(card));
      cardsList.dataset.shown = id;
    }
    const n = pages();
    pageLabel.textContent = "Page " + (page + 1) + " of " + n;
    previous.disabled = page === 0;
    next.disabled = page + 1 >= n;
    pageLabel.parentElement.hidden = n === 1;
  }
  function turn(to) {
    page = Math.max(0, Math.min(pages() - 1, to));
    showCards();
  }
  previous.addEventListener("click", () => { turn(page - 1); cardsList.scrollIntoView(); });
  next.addEventListener("click", () => { turn(page + 1); cardsList.scrollIntoView(); });
  sort.addEventListener("change", () => turn(0));
  inFolder.addEventListener("change", () => turn(0));
  showCards();

  // --- the search ---
  // A text's words as the site's writer keys them (the same table): case and
  // the strokes reading confuses (l 1 I |, O 0) fold into one; a word with a
  // capital I is also looked for with an i, for a lowercase i is only an i.
  // Each ideograph, kana and Hangul syllable is a word of its own.
  function fold(c) {
    if (c >= 65 && c <= 90) return c + 32;
    if (c === 48) return 111;
    if (c === 49 || c === 124) return 108;
    if ((c >= 97 && c <= 122) || (c >= 50 && c <= 57)) return c;
    if (c >= 0xC0 && c <= 0xDE && c !== 0xD7) return c + 32;
    if (c >= 0xDF && c <= 0x24F && c !== 0xF7) return c;
    if (c >= 0x391 && c <= 0x3AB) return c + 32;
    if (c >= 0x386 && c <= 0x3FF && c !== 0x387) return c;
    if (c >= 0x400 && c <= 0x40F) return c + 0x50;
    if (c >= 0x410 && c <= 0x42F) return c + 32;
    if ((c >= 0x430 && c <= 0x481) || (c >= 0x48A && c <= 0x4FF)) return c;
    return 0;
  }
  function alone(c) {
    return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0x3041 && c <= 0x30FF && c !== 0x30FB) || (c >= 0xAC00 && c <= 0xD7A3);
  }
  // [{key, alt, from, to}]: each word, and where it stands in the text.
  function terms(text) {
    const out = [];
    let key = "", alt = "", capital = false, from = 0;
    const flush = (to) => {
      if (key) out.push({ key: key, alt: capital ? alt : "", from: from, to: to });
      key = alt = "";
      capital = false;
    };
    for (let i = 0; i < text.length;) {
      const c = text.codePointAt(i), n = c > 0xFFFF ? 2 : 1;
      if (c === 73) {
        if (!key) from = i;
        key += "l"; alt += "i"; capital = true;
      } else if (alone(c)) {
        flush(i);
        from = i; key = String.fromCodePoint(c);
        flush(i + n);
      } else {
        const f = fold(c);
        if (!f) flush(i);
        else { if (!key) from = i; key += String.fromCodePoint(f); alt += String.fromCodePoint(f); }
      }
      i += n;
    }
    flush(text.length);
    return out;
  }

  // The files of the pieces that hold the words equal to `key` or, for a
  // word being typed, starting with it.
  function filesFor(key, prefix) {
    const files = new Set();
    for (let k = key.length; k >= 0; --k) {
      const f = directory.keys.get(key.slice(0, k));
      if (f !== undefined) { files.add(f); break; }
    }
    if (prefix) {
      const s = directory.sorted;
      let lo = 0, hi = s.length;
      while (lo < hi) { const mid = (lo + hi) >> 1; if (s[mid] < key) lo = mid + 1; else hi = mid; }
      for (let i = lo; i < s.length && s[i].startsWith(key); ++i) files.add(directory.keys.get(s[i]));
    }
    return files;
  }
  // Place id: the recording and its place (0 the title, then the sections, then the lines).
  const span = 1 << 20;
  // The postings of a word of the query, a list (see flat) per word of the pieces it matches.
  function lists(word, files) {
    const out = [];
    for (const f of files) {
      const piece = wordFiles.get(f);
      if (!piece) continue;
      for (const form of word.forms) {
        if (word.prefix) { for (const k in piece) if (k.startsWith(form)) out.push(piece[k]); }
        else if (piece[form]) out.push(piece[form]);
      }
    }
    return out;
  }
  // A word's postings as one sorted array of place id * 4096 + the word's
  // number there: merged and ordered without a map, however many there are.
  // Each list is a string of numbers written five bits a character, low bits
  // first (a digit of the second half of DIGITS while more follow): the
  // count, then for each posting the steps to its recording, place and word
  // (a place counted from 0 in a new recording, a word in a new place).
  const wide = 4096, DIGITS = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const digit = new Uint8Array(128);
  for (let i = 0; i < 64; ++i) digit[DIGITS.charCodeAt(i)] = i;
  let text = "", at = 0;
  function number() {
    let n = 0, scale = 1, d;
    do { d = digit[text.charCodeAt(at++)]; n += (d & 31) * scale; scale *= 32; } while (d >= 32);
    return n;
  }
  function flat(ls) {
    let total = 0;
    for (const l of ls) { text = l; at = 0; total += number(); }
    const keys = new Float64Array(total);
    let k = 0;
    for (const l of ls) {
      text = l; at = 0;
      let r = 0, p = 0, w = 0;
      for (let n = number(); n > 0; --n) {
        const dr = number(), dp = number(), dw = number();
        if (dr) { r += dr; p = dp; w = dw; } else if (dp) { p += dp; w = dw; } else w += dw;
        keys[k++] = (r * span + p) * wide + Math.min(w, wide - 1);
      }
    }
    if (ls.length > 1) keys.sort();
    return keys;
  }
  // The places, ranked: every word, then as a phrase, then titles first;
  // places with only some of the words (the rarest among them) come after.
  // A common word has hundreds of thousands of postings: they are walked in
  // typed arrays, with nothing made for each.
  function rank(ls, quoted) {
    const words = ls.map(flat), n = words.length;
    if (n === 1) {
      const keys = words[0], ids = new Float64Array(keys.length);
      let count = 0, titles = 0;
      for (let i = 0; i < keys.length; ++i) {
        const id = Math.floor(keys[i] / wide);
        if (count && ids[count - 1] === id) continue;
        ids[count++] = id;
        if (id % span === 0) ++titles;
      }
      const out = new Float64Array(count);
      for (let i = 0, t = 0, o = titles; i < count; ++i) out[ids[i] % span === 0 ? t++ : o++] = ids[i];
      return { complete: count, ids: out };
    }
    const order = words.map((_, i) => i).sort((a, b) => words[a].length - words[b].length);
    // Each word's postings in the place at hand: [from[k], to[k]).
    const from = new Array(n).fill(0), to = new Array(n).fill(0);
    const rare = words[order[0]], scored = new Float64Array(rare.length);
    // A place's order: its score (the higher the sooner), then its id.
    const top = n * 4 + 4, idRange = 2 ** 40;
    let complete = 0, kept = 0;
    for (let i = 0; i < rare.length;) {
      const id = Math.floor(rare[i] / wide), low = id * wide, high = low + wide;
      let count = 0;
      for (const k of order) {
        const keys = words[k];
        let j = k === order[0] ? i : to[k];
        while (j < keys.length && keys[j] < low) ++j;
        from[k] = j;
        while (j < keys.length && keys[j] < high) ++j;
        to[k] = j;
        if (k === order[0]) i = j;
        if (j > from[k]) ++count;
      }
      let phrase = false;
      if (count === n) {
        // Some place of the first word with each next word one further on.
        for (let a = from[0]; a < to[0] && !phrase; ++a) {
          phrase = true;
          for (let w = 1; w < n && phrase; ++w) {
            let b = from[w];
            while (b < to[w] && words[w][b] !== words[0][a] + w) ++b;
            phrase = b < to[w];
          }
        }
        if (quoted && !phrase) continue;
        ++complete;
      } else if (quoted) continue;
      const score = count * 4 + (phrase ? 2 : 0) + (id % span === 0 ? 1 : 0);
      scored[kept++] = (top - score) * idRange + id;
    }
    const ids = scored.subarray(0, kept).sort();
    for (let i = 0; i < kept; ++i) ids[i] %= idRange;
    return { complete: complete, ids: ids };
  }

  function textOf(id) {
    const r = Math.floor(id / span), p = id % span, t = directory.texts;
    let lo = 0, hi = t.length - 1;
    while (lo < hi) { const mid = (lo + hi + 1) >> 1; if (t[mid] <= r) lo = mid; else hi = mid - 1; }
    const rec = (textFiles.get(lo) || [])[r - t[lo]];
    return { file: lo, rec: rec, place: p };
  }
  // Words on screen are named by their own section in a recording of several.
  function describe(rec, p) {
    const [folder, title, name, chapters, lines] = rec;
    if (p === 0) return { folder: folder, t: 0, kind: "title", text: title, where: title };
    if (p <= chapters.length) {
      const c = chapters[p - 1];
      return { folder: folder, t: c[1], kind: "section", text: p + ". " + c[0], where: title, skip: (p + ". ").length };
    }
    const l = lines[p - 1 - chapters.length];
    const where = chapters.length > 1 && chapters[l[2]] ? (name || title) + " — " + chapters[l[2]][0] : title;
    return { folder: folder, t: l[0], kind: "words", text: l[1], where: where, crop: l[3] };
  }

  let directoryLoad = null, asked = 0, timer = 0;
  function needDirectory() {
    if (!directoryLoad) directoryLoad = load("search/directory.js");
    return directoryLoad;
  }
  find.addEventListener("focus", () => needDirectory().catch(() => {}));

  // The query's words as looked for: {forms, prefix}. In quotes, the words as
  // they are (a phrase); otherwise the last word, while it is being typed, is
  // the beginning of a word: from three letters on, any word it begins; at
  // two, the words the directory names as most found of those it begins (all
  // of them would be too many pieces to load).
  function sought(query, words) {
    const quoted = /^\s*".*"\s*$/.test(query);
    const typing = !quoted && !/[\s\p{P}]$/u.test(query);
    return { quoted: quoted, words: words.map((w, i) => {
      const forms = w.alt ? [w.key, w.alt] : [w.key], last = typing && i === words.length - 1;
      if (last && w.key.length === 2 && !alone(w.key.codePointAt(0))) {
        const common = directory.common || {};
        return { forms: [...new Set(forms.flatMap((f) => [f].concat(common[f] || [])))], prefix: false };
      }
      return { forms: forms, prefix: last && (w.key.length > 2 || alone(w.key.codePointAt(0))) };
    }) };
  }
  function filesOf(w) {
    const s = new Set();
    w.forms.forEach((f) => filesFor(f, w.prefix).forEach((x) => s.add(x)));
    return s;
  }

  // A query made ready: its pieces loaded, its places ranked and the texts
  // of its first hits asked for. The typing's pause is for not showing hits
  // at each key; the work for the words typed so far starts at once, so that
  // the hits are ready, or nearly, when the pause ends.
  let ready = { query: null, made: null };
  function prepare(query, limit) {
    if (ready.query !== query) ready = { query: query, made: prepared(query, limit) };
    return ready.made;
  }
  async function prepared(query, limit) {
    const words = terms(query);
    if (!words.length) return null;
    await needDirectory();
    const { quoted, words: asWords } = sought(query, words);
    const files = asWords.map(filesOf);
    const all = new Set();
    files.forEach((s) => s.forEach((f) => all.add(f)));
    // Typed on before the pause: only a query of a few pieces is made ready
    // ahead (a beginning of three letters may need many).
    if (limit && all.size > limit) return null;
    await Promise.all([...all].map((f) => load("search/" + f + ".js")));
    // Typed on since: the newer query is the one to make ready.
    if (ready.query !== query) return null;
    const ranked = rank(asWords.map((w, i) => lists(w, files[i])), quoted);
    textsOf(ranked.ids, 0, soon).catch(() => {});
    return { asWords: asWords, ranked: ranked };
  }

  async function search(query) {
    const mine = ++asked;
    if (!terms(query).length) { hits.replaceChildren(); hits.hidden = true; found.textContent = ""; return; }
    let made = await prepare(query).catch(() => null);
    // One made ahead that came to nothing (too many pieces, or a piece that
    // failed) is made again; one given up for a newer query is left to that
    // query's own search.
    if (!made && mine === asked && ready.query === query) { ready = { query: null, made: null }; made = await prepare(query); }
    if (mine !== asked || !made) return;
    const { asWords, ranked } = made;
    hits.replaceChildren();
    // The first few at once, the rest of the first page once those are on
    // screen: each recording's texts are a piece of their own, and fewer
    // come sooner.
    await more(ranked.ids, 0, soon, mine, asWords);
    if (mine !== asked) return;
    requestAnimationFrame(() => setTimeout(() => {
      if (mine === asked) more(ranked.ids, soon, first - soon, mine, asWords).catch((e) => console.error(e));
    }, 0));
    const complete = ranked.complete;
    found.textContent = complete === 0 ? (ranked.ids.length ? "Nothing found with every word; places with some of them:"
                                                             : "Nothing found")
      : (complete === 1 ? "1 place" : complete + " places") + " found";
  }
  // The text files of the hits [from, from + count).
  function textsOf(ids, from, count) {
    const files = new Set();
    for (let i = from; i < Math.min(ids.length, from + count); ++i) files.add(textOf(ids[i]).file);
    return Promise.all([...files].map((f) => load("search/text-" + f + ".js")));
  }
  // Shows the hits from `from` on, a few at a time (each recording's texts are a piece of their own).
  async function more(ids, from, count, mine, asWords) {
    const shown = ids.slice(from, from + count);
    await textsOf(ids, from, count);
    if (mine !== asked) return;
    const items = [];
    for (const id of shown) {
      const t = textOf(id);
      if (!t.rec) continue;
      const p = describe(t.rec, t.place);
      const li = document.createElement("li");
      const a = document.createElement("a");
      a.href = folderHref(p.folder) + "/page.html#t=" + p.t.toFixed(1);
      const where = document.createElement("span");
      where.className = "where";
      where.textContent = p.where + " · " + clock(p.t) + (p.kind === "words" ? "" : " · " + p.kind);
      a.append(where);
      // The words of the query marked in the text.
      let last = 0;
      for (const w of terms(p.text)) {
        if (w.from < (p.skip || 0)) continue;
        const hit = asWords.some((q) => q.forms.some((f) => (q.prefix ? w.key.startsWith(f) || (w.alt && w.alt.startsWith(f))
                                                                      : w.key === f || w.alt === f)));
        if (!hit) continue;
        const m = document.createElement("mark");
        m.textContent = p.text.slice(w.from, w.to);
        a.append(p.text.slice(last, w.from), m);
        last = w.to;
      }
      a.append(p.text.slice(last));
      // The line's picture where it appeared, a cell of the recording's crops.png.
      if (p.crop >= 0) {
        const crop = document.createElement("span");
        crop.className = "crop";
        crop.setAttribute("role", "img");
        crop.setAttribute("aria-label", "The screen at " + clock(p.t));
        crop.style.backgroundImage = "url(\"" + folderHref(p.folder) + "/crops.png\")";
        crop.style.backgroundPosition = -(p.crop % 8) * 240 + "px " + -Math.floor(p.crop / 8) * 60 + "px";
        a.append(crop);
      }
      li.append(a);
      items.push(li);
    }
    if (from + shown.length < ids.length && from + count >= first) {
      const li = document.createElement("li");
      const button = document.createElement("button");
      button.type = "button";
      button.className = "more";
      button.textContent = "Show " + Math.min(most, ids.length - from - shown.length) + " more of " + ids.length;
      button.addEventListener("click", () => { li.remove(); more(ids, from + shown.length, most, asked, asWords).catch((e) => console.error(e)); });
      li.append(button);
      items.push(li);
    }
    hits.append(...items);
    hits.hidden = hits.childElementCount === 0;
  }
  function ask() {
    search(find.value).catch((e) => { found.textContent = "The search could not be loaded"; console.error(e); });
  }
  // The query is made ready as it is typed; the search waits for a pause in
  // the typing to show it.
  find.addEventListener("input", () => {
    clearTimeout(timer);
    timer = setTimeout(ask, 60);
    if (terms(find.value).length) prepare(find.value, 8).catch(() => {});
  });
  // Escape, or a click elsewhere, closes the hits; the search box opens them again.
  find.addEventListener("keydown", (e) => { if (e.key === "Escape") hits.hidden = true; });
  document.addEventListener("click", (e) => { if (!e.target.closest(".search")) hits.hidden = true; });
  find.addEventListener("focus", () => { if (hits.childElementCount) hits.hidden = false; });
  if (find.value) ask();
})();
)js";

}  // namespace capsule::publish
