// The published index at scale, in two steps:
//
//   node publish_scale.mjs make SEED_SITE SITE N
//     fills SITE with N recording folders copied from those of SEED_SITE (the
//     pictures and video linked, not copied), each with a title and about 100
//     lines of words of its own, drawn from a vocabulary of some thousands of
//     words (a few common, most rare, some Chinese) by a fixed seed;
//   node publish_scale.mjs measure SITE
//     opens SITE/index.html in Chromium (from disk, as a reader would) and
//     prints the bytes read on the first load, the time to DOMContentLoaded,
//     the JS heap, and the time from typing a query to its hits shown.

import fs from "node:fs";
import path from "node:path";
import { pathToFileURL, fileURLToPath } from "node:url";

const [, , step, ...args] = process.argv;

// A fixed sequence, so that two runs make the same site.
let seed = 12345;
function random() {
  seed = (seed * 1103515245 + 12345) % 2147483648;
  return seed / 2147483648;
}
function pick(list) { return list[Math.floor(random() * list.length)]; }

function vocabulary() {
  const syllables = ["ka", "lo", "mi", "ne", "tor", "sha", "pe", "ru", "vin", "qua", "del", "fo", "gre", "bis", "ut", "ax"];
  const common = ["the", "open", "file", "terminal", "window", "error", "save", "edit", "view", "run", "make", "hello",
                  "build", "test", "server", "log", "config", "user", "data", "main"];
  const words = [...common];
  while (words.length < 6000) {
    let w = "";
    for (let k = 1 + Math.floor(random() * 3); k >= 0; --k) w += pick(syllables);
    words.push(w);
  }
  return words;
}
const chinese = ["打开终端窗口", "保存文件", "编辑设置", "运行测试", "服务器日志", "第一节", "安静", "写字"];

function make(seedSite, site, n) {
  const seeds = fs.readdirSync(seedSite).filter((d) => fs.existsSync(path.join(seedSite, d, "recording.json")));
  if (!seeds.length) throw new Error("no recordings in " + seedSite);
  fs.mkdirSync(site, { recursive: true });
  fs.copyFileSync(path.join(seedSite, ".capsule-site"), path.join(site, ".capsule-site"));
  const words = vocabulary();
  // Most words rare, a few common: the index's pieces are as uneven as a real site's.
  const word = () => words[Math.floor(words.length * Math.pow(random(), 3))];
  for (let i = 0; i < n; ++i) {
    const from = path.join(seedSite, seeds[i % seeds.length]);
    const name = "rec-" + String(i).padStart(5, "0");
    const to = path.join(site, name);
    fs.mkdirSync(to, { recursive: true });
    for (const f of ["video.mp4", "chapters.vtt", "poster.png", "poster.jpg", "poster-small.png", "poster-small.jpg", "sheet.png", "crops.png", "page.html"]) {
      if (!fs.existsSync(path.join(from, f))) continue;  // the poster is one of the two
      const target = path.join(to, f);
      if (!fs.existsSync(target)) fs.linkSync(path.join(from, f), target);
    }
    const card = JSON.parse(fs.readFileSync(path.join(from, "recording.json"), "utf8"));
    card.key = card.key + "-" + i;
    card.title = (random() < 0.1 ? pick(chinese) + " " : "") + word() + " " + word() + " " + i;
    card.source = "talks/" + (2015 + (i % 10));
    card.modified = 1600000000 + Math.floor(random() * 1e8);
    const lines = [];
    const sections = card.chapters.length;
    for (let l = 0; l < 100; ++l) {
      const count = 3 + Math.floor(random() * 6);
      const text = [];
      for (let k = 0; k < count; ++k) text.push(random() < 0.03 ? pick(chinese) : word());
      const start = (l * card.length_ms) / 100000;
      lines.push({ section: Math.min(sections - 1, Math.floor((l * sections) / 100)), start: start, end: start + 1,
                   text: text.join(" "), crop: l % 8 });
    }
    fs.writeFileSync(path.join(to, "words.json"), JSON.stringify(lines, null, 1) + "\n");
    fs.writeFileSync(path.join(to, "recording.json"), JSON.stringify(card, null, 2) + "\n");
  }
}

async function measure(site) {
  const here = path.dirname(fileURLToPath(import.meta.url));
  const { chromium } = await import(path.join(here, "../tests/browser/node_modules/playwright-core/index.mjs"));
  const browser = await chromium.launch({ executablePath: process.env.CHROMIUM || "/usr/bin/chromium", headless: true,
                                          args: ["--enable-precise-memory-info"] });
  const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  const read = new Set();
  page.on("request", (r) => { if (r.url().startsWith("file:")) read.add(fileURLToPath(r.url())); });
  const bytes = () => [...read].reduce((sum, f) => sum + (fs.existsSync(f) ? fs.statSync(f).size : 0), 0);
  const started = Date.now();
  await page.goto(pathToFileURL(path.join(site, "index.html")).href);
  await page.locator("li.card").first().waitFor();
  const loadTimes = await page.evaluate(() => {
    const t = performance.getEntriesByType("navigation")[0];
    return { dom: t.domContentLoadedEventEnd, load: t.loadEventEnd };
  });
  const firstLoad = bytes();
  const firstFiles = read.size;
  const cdp = await page.context().newCDPSession(page);
  const heap = async () => {
    await cdp.send("HeapProfiler.collectGarbage");
    return (await cdp.send("Runtime.getHeapUsage")).usedSize;
  };
  const heapAfterLoad = await heap();
  console.log(`first load: ${(firstLoad / 1024).toFixed(0)} KB in ${firstFiles} files, DOMContentLoaded ${loadTimes.dom.toFixed(0)} ms, ` +
              `load ${loadTimes.load.toFixed(0)} ms (${Date.now() - started} ms to the first card), JS heap ${(heapAfterLoad / 1048576).toFixed(1)} MB`);

  // A query's time: from the last key typed to its hits shown (the 100 ms
  // the search waits for more typing included).
  const find = page.getByLabel("Search titles, sections and words on screen");
  for (const query of ["terminal", "open terminal", "\"save file\"", "打开终端", "kalo", "the", "ka"]) {
    await find.fill("");
    await page.waitForFunction(() => document.getElementById("found").textContent === "");
    const before = read.size, beforeBytes = bytes();
    const ms = await page.evaluate(async (q) => {
      const find = document.getElementById("find"), found = document.getElementById("found");
      const t0 = performance.now();
      find.value = q;
      find.dispatchEvent(new Event("input"));
      await new Promise((done) => {
        const seen = new MutationObserver(() => { if (found.textContent) { seen.disconnect(); done(); } });
        seen.observe(found, { childList: true, characterData: true, subtree: true });
      });
      await new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0)));
      return performance.now() - t0;
    }, query);
    const shown = await page.locator("#hits li").count();
    console.log(`query ${JSON.stringify(query).padEnd(16)} ${ms.toFixed(0).padStart(5)} ms to hits (60 of them the wait for typing), ` +
                `${String(read.size - before).padStart(3)} files ${((bytes() - beforeBytes) / 1024).toFixed(0).padStart(6)} KB loaded, ` +
                `${shown} shown: ${await page.locator("#found").textContent()}`);
  }
  console.log(`JS heap after the queries: ${((await heap()) / 1048576).toFixed(1)} MB`);
  await page.locator("#sort").selectOption("date");
  await page.locator("#next").click();
  await page.waitForFunction(() => document.getElementById("page").textContent.startsWith("Page 2"));
  console.log(`pages of cards: ${await page.locator("#page").textContent()} (by date), ${await page.locator("li.card").count()} cards shown`);
  await browser.close();
}

if (step === "make") make(args[0], args[1], parseInt(args[2], 10));
else if (step === "measure") await measure(args[0]);
else {
  console.error("usage: publish_scale.mjs make SEED_SITE SITE N | measure SITE");
  process.exit(64);
}
