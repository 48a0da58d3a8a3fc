// A published site in a real browser: the demo and its second section as a
// recording of its own are published by the real `capsule`, and Debian's
// Chromium, headless, opens the site from disk (file://).
//
// CAPSULE_TOOL and CAPSULE_DEMO name the programs; CAPSULE_SHOTS the folder for
// the screenshots (default /tmp/publish-shots).

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { pathToFileURL } from "node:url";
import { chromium } from "playwright-core";

const tool = process.env.CAPSULE_TOOL;
const demo = process.env.CAPSULE_DEMO;
const shots = process.env.CAPSULE_SHOTS || "/tmp/publish-shots";
const browserPath = process.env.CHROMIUM || "/usr/bin/chromium";

let scratch, site, info, browser, errors;

function run(program, args, env = {}) {
  return execFileSync(program, args, {
    env: { ...process.env, QT_QPA_PLATFORM: "offscreen", XDG_CACHE_HOME: path.join(scratch, "cache"), ...env },
    encoding: "utf8",
    stdio: ["ignore", "pipe", "pipe"],
  });
}

before(() => {
  assert.ok(tool && demo, "CAPSULE_TOOL and CAPSULE_DEMO name the programs");
  scratch = fs.mkdtempSync(path.join(os.tmpdir(), "capsule-browser-"));
  const recs = path.join(scratch, "recs");
  fs.mkdirSync(recs);
  run(demo, [path.join(recs, "demo")]);
  run(tool, ["split", path.join(recs, "demo"), "-o", path.join(scratch, "parts")]);
  fs.copyFileSync(path.join(scratch, "parts", "section-01.capsule"), path.join(recs, "second.capsule"));
  // What the recording is, read by `capsule info`, not by the site.
  info = JSON.parse(run(tool, ["info", path.join(recs, "demo"), "--json"]));
  site = path.join(scratch, "site");
  run(tool, ["publish", recs, "-o", site]);
  fs.mkdirSync(shots, { recursive: true });
});

after(async () => {
  if (browser) await browser.close();
  if (scratch) fs.rmSync(scratch, { recursive: true, force: true });
});

// The sections' lengths in ms, from the recording's own headers.
function sectionLengths() {
  return info.sections.map((s) => s.stream.FrameCount * s.stream.FrameInterval);
}

async function open(url) {
  if (!browser) browser = await chromium.launch({ executablePath: browserPath, headless: true });
  const page = await browser.newPage({ viewport: { width: 1100, height: 900 } });
  page.on("console", (m) => { if (m.type() === "error") errors.push(m.text()); });
  page.on("pageerror", (e) => errors.push(String(e)));
  // A media load the player itself cuts short (to seek) is no failure.
  page.on("requestfailed", (r) => {
    if (r.failure()?.errorText !== "net::ERR_ABORTED") errors.push(`${r.url()}: ${r.failure()?.errorText}`);
  });
  await page.goto(url);
  return page;
}

async function videoReady(page) {
  await page.waitForFunction(() => document.getElementById("video").readyState >= 1);
}

test("the index, a search for a typed word, and the page it leads to", async () => {
  errors = [];
  const index = await open(pathToFileURL(path.join(site, "index.html")).href);
  const cards = await index.locator("ul.cards > li").allTextContents();
  assert.equal(cards.length, 2);
  assert.ok(cards.some((c) => c.includes("demo")), cards.join("|"));
  assert.ok(cards.some((c) => c.includes("second.capsule")), cards.join("|"));
  // A card's poster, a third of the page wide on a screen of a pixel a point: the small one does.
  await index.waitForFunction(() => Array.from(document.querySelectorAll("li.card img")).every((i) => i.complete && i.currentSrc));
  // (its size read apart: a picture chosen from a srcset reports its size scaled to the place it fills)
  const posters = await index.locator("li.card img").evaluateAll((is) => Promise.all(is.map((i) => new Promise((done) => {
    const alone = new Image();
    alone.onload = () => done([i.currentSrc, alone.naturalWidth, alone.naturalHeight, i.getAttribute("width"), i.getAttribute("height")]);
    alone.onerror = () => done([i.currentSrc]);
    alone.src = i.currentSrc;
  }))));
  assert.ok(posters.every(([src, w, h, fullW, fullH]) => /\/poster-small\.(png|jpg)$/.test(src) && Math.max(w, h) === 320 &&
                                                           Math.abs(w / h - fullW / fullH) < 0.01), JSON.stringify(posters));
  await index.screenshot({ path: path.join(shots, "index.png"), fullPage: true });

  // "make hello" is typed in the demo's first section, about 7 s in.
  await index.getByLabel("Search titles, sections and words on screen").fill("make hello");
  const hit = index.locator("#hits a").filter({ hasText: /make hello/i }).first();
  await hit.waitFor();
  const href = await hit.getAttribute("href");
  const t = parseFloat(/#t=([0-9.]+)$/.exec(href)[1]);
  assert.ok(href.startsWith("demo/page.html#t="), href);
  assert.ok(t > 4 && t < 10, `make hello at ${t} s`);
  await index.screenshot({ path: path.join(shots, "index-search.png"), fullPage: true });

  await Promise.all([index.waitForURL(/page\.html#t=/), hit.click()]);
  await videoReady(index);
  await index.waitForFunction((want) => Math.abs(document.getElementById("video").currentTime - want) < 0.5, t);
  const at = await index.evaluate(() => document.getElementById("video").currentTime);
  assert.ok(Math.abs(at - t) < 0.5, `currentTime ${at}, the hit at ${t}`);

  // The video lasts as long as the recording.
  const lengths = sectionLengths();
  const total = lengths.reduce((a, b) => a + b, 0) / 1000;
  const duration = await index.evaluate(() => document.getElementById("video").duration);
  assert.ok(Math.abs(duration - total) < 0.1, `duration ${duration}, the recording ${total}`);

  // A chapter leads to its section's start.
  const second = lengths[0] / 1000;
  await index.locator("ol.chapters a").nth(1).click();
  await index.waitForFunction((want) => Math.abs(document.getElementById("video").currentTime - want) < 0.5, second);
  const chapterAt = await index.evaluate(() => document.getElementById("video").currentTime);
  assert.ok(Math.abs(chapterAt - second) < 0.5, `after the chapter click ${chapterAt}, the section at ${second}`);

  // A picture of the contact sheet leads to its time: tile 10 of 20 at half the length.
  await index.locator(".sheet a.tile").nth(10).click();
  await index.waitForFunction((want) => Math.abs(document.getElementById("video").currentTime - want) < 0.5, total / 2);

  // Served from the disk, the video goes where it is sent: no word of a server.
  assert.ok(await index.locator("#seekhelp").isHidden());

  // The page's own search of the words on screen.
  await index.getByLabel("Find words on screen").fill("hello.c");
  await index.locator("#lines a").first().waitFor();
  const helloLines = await index.locator("#lines a").count();
  assert.ok(helloLines >= 1);
  await index.screenshot({ path: path.join(shots, "page-search.png"), fullPage: true });
  // It forgives the strokes reading confuses (1 for l), never an i for an l.
  const places = async (q) => { await index.getByLabel("Find words on screen").fill(q); return index.locator("#lines a").count(); };
  assert.equal(await places("he11o.c"), helloLines);
  assert.equal(await places("heiio.c"), 0);
  assert.deepEqual(errors, []);
});

test("the second recording's page, at a phone's width, keyboard only", async () => {
  errors = [];
  const page = await open(pathToFileURL(path.join(site, "index.html")).href);
  await page.setViewportSize({ width: 390, height: 844 });
  // Tab from the top reaches the search box, then the cards' links.
  await page.keyboard.press("Tab");
  await page.keyboard.press("Tab");
  assert.equal(await page.evaluate(() => document.activeElement.id), "find");
  await page.locator("li.card").filter({ hasText: "second.capsule" }).locator("a.poster").focus();
  await Promise.all([page.waitForURL(/second\.capsule\/page\.html$/), page.keyboard.press("Enter")]);
  await videoReady(page);
  const width = await page.evaluate(() => document.documentElement.scrollWidth);
  assert.ok(width <= 390, `the page is ${width} px wide on a 390 px screen`);
  const duration = await page.evaluate(() => document.getElementById("video").duration);
  assert.ok(Math.abs(duration - sectionLengths()[1] / 1000) < 0.1, `duration ${duration}`);
  await page.screenshot({ path: path.join(shots, "second-phone.png"), fullPage: true });
  assert.deepEqual(errors, []);
});

test("a hit names its own section, and the paused video's words are a text layer", async () => {
  errors = [];
  const index = await open(pathToFileURL(path.join(site, "index.html")).href);
  const find = index.getByLabel("Search titles, sections and words on screen");
  // "count.c - Editor" is a window's title in the demo's second and third sections.
  await find.fill("count.c");
  await index.locator("#hits a").first().waitFor();
  const lengths = sectionLengths();
  const third = (lengths[0] + lengths[1]) / 1000;
  const named = `${info.sections[0].settings.Title} — ${info.sections[2].name} · `;
  const wheres = await index.locator("#hits a .where").allTextContents();
  const inThird = wheres.filter((w) => w.startsWith(named));
  assert.ok(inThird.length >= 1, wheres.join(" | "));
  for (const w of inThird) {
    const [m, s] = w.slice(named.length).split(":").map(Number);
    assert.ok(m * 60 + s >= Math.floor(third), `${w}: the third section starts at ${third} s`);
  }
  // Each hit of words shows its line's picture, a cell of the recording's crops.png.
  const crops = await index.locator("#hits a .crop").evaluateAll((cs) => cs.map((c) => getComputedStyle(c).backgroundImage));
  assert.equal(crops.length, wheres.filter((w) => !w.endsWith("section") && !w.endsWith("title")).length);
  assert.ok(crops.every((c) => /crops\.png/.test(c)), crops.join(" | "));
  const cropsSize = await index.evaluate(() => new Promise((done) => {
    const img = new Image();
    img.onload = () => done([img.naturalWidth, img.naturalHeight]);
    img.onerror = () => done(null);
    img.src = "demo/crops.png";
  }));
  assert.ok(cropsSize && cropsSize[0] === 8 * 240 && cropsSize[1] % 60 === 0, String(cropsSize));
  await index.screenshot({ path: path.join(shots, "index-crops.png"), fullPage: true });

  // The page, paused where "make hello" is typed: the words are text over the picture.
  await find.fill("make hello");
  const hit = index.locator("#hits a").filter({ hasText: /make hello/i }).first();
  await Promise.all([index.waitForURL(/page\.html#t=/), hit.click()]);
  await videoReady(index);
  const layer = index.locator("#textlayer");
  await index.waitForFunction(() => {
    const l = document.getElementById("textlayer");
    return !l.hidden && l.textContent.includes("hello");
  });
  // Its words lie over the video, and a selection of the layer copies them as text.
  const inside = await index.evaluate(() => {
    const v = document.getElementById("video").getBoundingClientRect();
    return Array.from(document.querySelectorAll("#textlayer span")).every((s) => {
      const r = s.getBoundingClientRect();
      return r.left >= v.left - 1 && r.right <= v.right + 1 && r.top >= v.top - 1 && r.bottom <= v.bottom + 1;
    });
  });
  assert.ok(inside, "every word of the layer is over the video");
  assert.equal(await layer.evaluate((l) => getComputedStyle(l.querySelector("span")).color), "rgba(0, 0, 0, 0)");
  const selected = await index.evaluate(() => {
    const range = document.createRange();
    range.selectNodeContents(document.getElementById("textlayer"));
    getSelection().removeAllRanges();
    getSelection().addRange(range);
    return getSelection().toString();
  });
  assert.match(selected, /make hello/i);
  assert.ok(selected.includes("\n"), "the lines are kept");
  // The browser's own find (Ctrl+F) reaches the layer's words and selects
  // them; the copy shortcut then copies that selection.
  const foundInLayer = await index.evaluate(() => {
    getSelection().removeAllRanges();
    for (let i = 0; i < 50 && window.find("hello", false, false, true); ++i) {
      const at = getSelection().anchorNode;
      if (at && (at.nodeType === 1 ? at : at.parentElement).closest("#textlayer")) return getSelection().toString();
    }
    return null;
  });
  assert.match(foundInLayer ?? "", /^hello$/i);
  const copiedText = index.evaluate(() => new Promise((done) => {
    document.addEventListener("copy", () => done(getSelection().toString()), { once: true });
  }));
  await index.keyboard.press("Control+C");
  assert.equal(await copiedText, foundInLayer);
  await index.locator("#player").screenshot({ path: path.join(shots, "textlayer.png") });

  // Playing, the layer is gone.
  await index.evaluate(() => { const v = document.getElementById("video"); v.muted = true; return v.play(); });
  await index.waitForFunction(() => document.getElementById("textlayer").hidden);
  assert.deepEqual(errors, []);
});

// The chapter bar is one tab stop whose arrows move inside it; a link copied
// at a moment opens at that moment; the words list is one tab stop too.
test("the chapter bar, a link to the moment shown, the words list by keyboard", async () => {
  errors = [];
  const page = await open(pathToFileURL(path.join(site, "demo", "page.html")).href);
  await videoReady(page);
  const lengths = sectionLengths();
  const parts = page.locator("#chapterbar button");
  assert.equal(await parts.count(), lengths.length);
  assert.deepEqual(await parts.evaluateAll((bs) => bs.map((b) => b.tabIndex)), lengths.map((_, i) => (i ? -1 : 0)));
  await parts.nth(0).focus();
  await page.keyboard.press("ArrowRight");
  await page.keyboard.press("ArrowRight");
  assert.equal(await page.evaluate(() => document.activeElement.textContent), `3. ${info.sections[2].name}`);
  await page.keyboard.press("Enter");
  const third = (lengths[0] + lengths[1]) / 1000;
  await page.waitForFunction((want) => Math.abs(document.getElementById("video").currentTime - want) < 0.5, third);
  await page.waitForFunction(() => document.querySelectorAll("#chapterbar button[aria-current]").length === 1);
  assert.equal(await page.locator("#chapterbar button[aria-current]").textContent(), `3. ${info.sections[2].name}`);
  // Tab leaves the bar from the part last used, and comes back to it.
  await page.keyboard.press("Tab");
  assert.equal(await page.evaluate(() => document.activeElement.id), "share");
  await page.keyboard.press("Shift+Tab");
  assert.equal(await page.evaluate(() => document.activeElement.textContent), `3. ${info.sections[2].name}`);
  await page.screenshot({ path: path.join(shots, "page-chapters.png") });

  // 31.4 s in: the link copied says so, and a new page opened at it goes there.
  await page.evaluate(() => { document.getElementById("video").currentTime = 31.4; });
  await page.waitForFunction(() => !document.getElementById("video").seeking);
  await page.locator("#share").click();
  await page.waitForFunction(() => document.getElementById("shared").textContent !== "");
  const link = await page.locator("#shared").getAttribute("data-link");
  assert.match(link, /^file:.*\/demo\/page\.html#t=31\.4$/);
  assert.equal(await page.locator("#shared").textContent(), "Link copied: " + link);
  const again = await open(link);
  await videoReady(again);
  await again.waitForFunction(() => Math.abs(document.getElementById("video").currentTime - 31.4) < 0.05);

  // The words list: its first line is the one tab stop; the arrows go down and up it.
  const lines = page.locator("#lines a");
  assert.ok((await lines.count()) >= 3);
  assert.deepEqual((await lines.evaluateAll((as) => as.map((a) => a.tabIndex))).slice(0, 3), [0, -1, -1]);
  await lines.nth(0).focus();
  await page.keyboard.press("ArrowDown");
  await page.keyboard.press("ArrowDown");
  await page.keyboard.press("ArrowUp");
  assert.equal(await page.evaluate(() => document.activeElement === document.querySelectorAll("#lines a")[1]), true);
  assert.deepEqual((await lines.evaluateAll((as) => as.map((a) => a.tabIndex))).slice(0, 3), [-1, 0, -1]);

  // The icon and the description are the page's own.
  assert.match(await page.locator("link[rel=icon]").getAttribute("href"), /^data:image\/svg\+xml,/);
  assert.ok((await page.locator("meta[name=description]").getAttribute("content")).includes("screen recording"));
  assert.deepEqual(errors, []);
});

// A server that does not answer range requests (Python's) cannot let the video
// go to a time: the page says so, and what to do.
test("a server without range requests: the page says the video cannot seek", async () => {
  errors = [];
  const server = spawn("python3", ["-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory", site],
                       { stdio: ["ignore", "pipe", "ignore"] });
  try {
    const port = await new Promise((done, fail) => {
      let said = "";
      server.stdout.on("data", (d) => {
        said += d;
        const m = /port (\d+)/.exec(said);
        if (m) done(Number(m[1]));
      });
      server.on("exit", (code) => fail(new Error(`python3 -m http.server ended (${code})`)));
    });
    const page = await open(`http://127.0.0.1:${port}/demo/page.html#t=20`);
    await videoReady(page);
    const help = page.locator("#seekhelp");
    await help.waitFor({ state: "visible" });
    assert.match(await help.textContent(), /does not answer range requests.*open page\.html from the disk/s);
    await page.screenshot({ path: path.join(shots, "unseekable.png") });
  } finally {
    server.kill();
  }
  assert.deepEqual(errors, []);
});

// A site of some hundreds of recordings (copies of the demo's folder, each
// with words of its own, indexed by --index-only): the cards come a page at
// a time, and a search loads only the pieces of the index its words need.
test("hundreds of recordings: pages of cards, and a search that loads only its pieces", async () => {
  errors = [];
  const big = path.join(scratch, "big");
  fs.mkdirSync(big);
  fs.copyFileSync(path.join(site, ".capsule-site"), path.join(big, ".capsule-site"));
  const demoCard = JSON.parse(fs.readFileSync(path.join(site, "demo", "recording.json"), "utf8"));
  const copies = 300;
  for (let i = 0; i < copies; ++i) {
    const name = "copy-" + String(i).padStart(3, "0");
    fs.mkdirSync(path.join(big, name));
    for (const f of ["video.mp4", "chapters.vtt", demoCard.poster, demoCard.poster_small, "sheet.png", "crops.png", "page.html"])
      fs.linkSync(path.join(site, "demo", f), path.join(big, name, f));
    const card = { ...demoCard, title: "Copy " + i, source: i % 3 ? "talks" : "demos" };
    // Every copy's words differ; copy 7 holds the lines the queries below look for.
    const lines = [];
    for (let l = 0; l < 40; ++l)
      lines.push({ section: 0, start: l / 4, end: l / 4 + 0.25, text: `line ${l} of copy w${i}x alpha${l % 9} beta${(i + l) % 13}` });
    if (i === 7)
      lines.push({ section: 1, start: 16.5, end: 18, text: "打开终端窗口", crop: 0 },
                 { section: 2, start: 28, end: 29, text: "the kangaroo court" },
                 { section: 2, start: 30, end: 31, text: "court of the kangaroo" });
    fs.writeFileSync(path.join(big, name, "words.json"), JSON.stringify(lines));
    fs.writeFileSync(path.join(big, name, "recording.json"), JSON.stringify(card));
  }
  assert.match(run(tool, ["publish", "--index-only", "-o", big]), /^index: 300 recordings in /);

  // Without JavaScript the first page of cards is there all the same.
  const plainContext = await browser.newContext({ javaScriptEnabled: false, viewport: { width: 1100, height: 900 } });
  const plain = await plainContext.newPage();
  await plain.goto(pathToFileURL(path.join(big, "index.html")).href);
  const written = await plain.locator("ul.cards > li").evaluateAll((ls) => ls.map((l) => l.outerHTML));
  assert.equal(written.length, 100);
  assert.deepEqual(await plain.locator("li.card .title").evaluateAll((t) => t.slice(0, 4).map((x) => x.textContent)),
                   ["Copy 0", "Copy 1", "Copy 10", "Copy 100"]);
  assert.ok(await plain.locator("nav.pages").isHidden() && await plain.locator(".view").isHidden(),
            "no controls that need the script");
  await plain.screenshot({ path: path.join(shots, "index-without-script.png") });
  await plainContext.close();

  const index = await open(pathToFileURL(path.join(big, "index.html")).href);
  assert.equal(await index.locator("ul.cards > li").count(), 100);
  assert.equal(await index.locator("#page").textContent(), "Page 1 of 3");
  // The script takes over the page index.html holds, loading no card piece for it.
  assert.equal(await index.locator("script[src^='cards/']").count(), 0);
  // By title: "Copy 0", "Copy 1", "Copy 10", "Copy 100", ...
  assert.deepEqual(await index.locator("li.card .title").evaluateAll((t) => t.slice(0, 4).map((x) => x.textContent)),
                   ["Copy 0", "Copy 1", "Copy 10", "Copy 100"]);
  const poster = index.locator("li.card img").first();
  assert.deepEqual([await poster.getAttribute("loading"), await poster.getAttribute("width"), await poster.getAttribute("height")],
                   ["lazy", "480", "360"]);
  await index.locator("#next").click();
  await index.waitForFunction(() => document.getElementById("page").textContent === "Page 2 of 3");
  // Titles in order: "Copy 0", then "Copy 1", "Copy 10", "Copy 100".."Copy 109", "Copy 11", ...: the 101st is "Copy 189".
  assert.equal(await index.locator("li.card .title").first().textContent(), "Copy 189");
  // The copies from "demos": every third one, 100 of them, one page.
  await index.locator("#in").selectOption({ label: "demos (100)" });
  await index.waitForFunction(() => document.querySelector("li.card .title")?.textContent === "Copy 0");
  assert.equal(await index.locator("ul.cards > li").count(), 100);
  assert.ok((await index.locator("li.card .title").allTextContents()).every((t) => Number(t.split(" ")[1]) % 3 === 0));
  assert.equal(await index.locator("nav.pages").isHidden(), true);
  // Back to all: the script draws the first page just as index.html holds it.
  await index.locator("#in").selectOption({ label: "all folders (300)" });
  await index.waitForFunction(() => document.querySelectorAll("ul.cards > li").length === 100 &&
                                    document.querySelector("li.card .title").textContent === "Copy 0");
  assert.deepEqual(await index.locator("ul.cards > li").evaluateAll((ls) => ls.map((l) => l.outerHTML)), written);

  // The pieces a word needs: the directory's longest beginning of it.
  const directory = JSON.parse(/^capsuleDirectory\((.*)\);\s*$/s.exec(fs.readFileSync(path.join(big, "search", "directory.js"), "utf8"))[1]);
  const keys = new Map(directory.keys);
  const pieceOf = (word) => { for (let n = word.length; n >= 0; --n) if (keys.has(word.slice(0, n))) return keys.get(word.slice(0, n)); };
  const pieces = fs.readdirSync(path.join(big, "search")).filter((f) => /^\d+\.js$/.test(f)).length;
  const loaded = () => index.evaluate(() => Array.from(document.querySelectorAll("script[src^='search/']"), (s) => s.getAttribute("src")));
  const find = index.getByLabel("Search titles, sections and words on screen");

  // A phrase in quotes: the line with the words side by side, not the one with both apart.
  await find.fill('"kangaroo court"');
  await index.waitForFunction(() => document.getElementById("found").textContent !== "");
  assert.deepEqual(await index.locator("#hits a").evaluateAll((as) => as.map((a) => a.getAttribute("href"))), ["copy-007/page.html#t=28.0"]);
  const wordPieces = (await loaded()).filter((s) => /^search\/\d+\.js$/.test(s)).sort();
  assert.deepEqual(wordPieces, [...new Set([pieceOf("kangaroo"), pieceOf("court")])].map((n) => `search/${n}.js`).sort());
  assert.ok(pieces > wordPieces.length + 2, `${pieces} pieces, ${wordPieces.length} loaded`);
  // Without quotes both lines, the phrase first.
  await find.fill("kangaroo court ");
  await index.locator("#hits a").nth(1).waitFor();
  assert.deepEqual(await index.locator("#hits a").evaluateAll((as) => as.map((a) => a.getAttribute("href"))),
                   ["copy-007/page.html#t=28.0", "copy-007/page.html#t=30.0"]);
  // Two letters typed: the words the directory names as most found of those
  // they begin, and only their pieces loaded.
  await find.fill("");
  await index.waitForFunction(() => document.getElementById("found").textContent === "");
  await find.fill("ka");
  await index.waitForFunction(() => document.getElementById("found").textContent !== "");
  assert.deepEqual(await index.locator("#hits a").evaluateAll((as) => as.map((a) => a.getAttribute("href"))),
                   ["copy-007/page.html#t=28.0", "copy-007/page.html#t=30.0"]);
  assert.deepEqual(await index.locator("#hits mark").allTextContents(), ["kangaroo", "kangaroo"]);
  const twoLetters = (await loaded()).filter((s) => /^search\/\d+\.js$/.test(s)).sort();
  assert.deepEqual(twoLetters, [...new Set([pieceOf("kangaroo"), pieceOf("court"), pieceOf("ka"), ...directory.common.ka.map(pieceOf)])]
    .map((n) => `search/${n}.js`).sort());
  // The hits float over the cards: the cards have not moved.
  assert.equal(await index.locator("#hits").evaluate((h) => getComputedStyle(h).position), "absolute");

  // A query is made ready while the typing pauses: its pieces loaded, its
  // places ranked and the texts of its first hits loaded, with nothing shown
  // till the pause ends (the clock stands still here). A query typed over
  // before then is not the one shown.
  await find.fill("");
  await index.waitForFunction(() => document.getElementById("found").textContent === "");
  await index.clock.install({ time: new Date("2030-01-01T00:00:00Z") });
  await index.clock.pauseAt(new Date("2030-01-01T00:00:10Z"));
  const textFile = fs.readdirSync(path.join(big, "search"))
    .find((f) => /^text-\d+\.js$/.test(f) && fs.readFileSync(path.join(big, "search", f), "utf8").includes('["copy-125",'));
  await find.fill("w124x");
  await find.fill("w125x");
  await index.locator(`script[src='search/${textFile}']`).waitFor({ state: "attached" });
  assert.equal(await index.locator("#hits li").count(), 0);
  assert.equal(await index.locator("#found").textContent(), "");
  await index.clock.runFor(100);
  await index.waitForFunction(() => document.getElementById("found").textContent !== "");
  assert.equal(await index.locator("#found").textContent(), "40 places found");
  const typedOver = await index.locator("#hits a").evaluateAll((as) => as.map((a) => a.getAttribute("href")));
  assert.ok(typedOver.length >= 6 && typedOver.every((h) => h.startsWith("copy-125/")), typedOver.join(" "));
  await index.clock.resume();

  // Chinese, written without spaces, inside a longer line; the hit names its
  // section and time and leads there.
  await find.fill("打开终端");
  const hit = index.locator("#hits a").filter({ hasText: "打开终端" });
  await hit.waitFor();
  assert.equal(await index.locator("#hits a").count(), 1);
  assert.equal(await hit.locator(".where").textContent(), `${demoCard.name} — ${demoCard.chapters[1].name} · 0:16`);
  assert.equal(await hit.locator("mark").allTextContents().then((m) => m.join("")), "打开终端");
  assert.equal(await index.locator("#hits a .crop").count(), 1);
  await index.screenshot({ path: path.join(shots, "index-many.png") });
  await Promise.all([index.waitForURL(/copy-007\/page\.html#t=16\.5$/), hit.click()]);
  assert.deepEqual(errors, []);
});
