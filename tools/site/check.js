// Loads every page of the built website in headless Chromium, served over
// HTTP on the loopback address and opened from disk, and fails on a request
// that fails or leaves the site, a local link without its target, a script
// error, a picture not shown or shown at less than half its own width, text
// cut off at the right, or a page without its styles. Saves screenshots of
// the pages named in `shotsOf`.
//
// node check.js SITE_DIR SHOTS_DIR BASE_URL  (tools/check-site.sh runs it)
// SITE_CHECK_ONLY=a.html,b.html limits the pages loaded to those (the
// planted faults of check-site.sh --planted).

'use strict';

const fs = require('fs');
const os = require('os');
const path = require('path');
const { pathToFileURL, fileURLToPath } = require('url');

const [siteArg, shotsArg, baseArg] = process.argv.slice(2);
const site = path.resolve(siteArg);
const shots = path.resolve(shotsArg);
const base = new URL(baseArg);
const { chromium } = require(path.join(process.env.SITE_NODE_MODULES, 'playwright-core'));

const failures = [];
const failed = new Set();
const fail = (where, what) => {
  failures.push(`${where}: ${what}`);
  failed.add(where);
};
const tried = { pages: 0, requests: 0, links: 0, anchors: 0, images: 0 };

// Screenshots, by page: the first screen and the whole page.
const shotsOf = {
  'index.html': 'home',
  'reference/index.html': 'reference',
  'reference/lag_runs.html': 'lag_runs',
  'reference/recombine_rows.html': 'recombine_rows',
  'articles/tovrasek.html': 'article',
  'articles/performance.html': 'performance',
  'CONTRIBUTING.html': 'development',
};

function htmlFiles(dir) {
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const p = path.join(dir, e.name);
    if (e.isDirectory()) return htmlFiles(p);
    return e.name.endsWith('.html') ? [p] : [];
  });
}

function findOnPath(name) {
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    const p = path.join(dir, name);
    try {
      fs.accessSync(p, fs.constants.X_OK);
      return p;
    } catch (e) { /* not here */ }
  }
  return null;
}

// Any request is to the site itself: under BASE_URL when served, under the
// site's folder when opened from disk. data: URLs are the page's own bytes.
function insideSite(url, mode) {
  if (url.protocol === 'data:' || url.protocol === 'blob:' || url.href === 'about:blank') {
    return true;
  }
  if (mode === 'http') return url.origin === base.origin && url.pathname.startsWith(base.pathname);
  if (url.protocol !== 'file:') return false;
  const file = fileURLToPath(url);
  return file === site || file.startsWith(site + path.sep);
}

// The file that a URL of the site names, or null outside the site.
function fileOf(url, mode) {
  let file;
  if (mode === 'http') {
    if (url.origin !== base.origin || !url.pathname.startsWith(base.pathname)) return null;
    file = path.join(site, decodeURIComponent(url.pathname.slice(base.pathname.length)));
  } else {
    if (url.protocol !== 'file:') return null;
    file = fileURLToPath(url);
  }
  if (fs.existsSync(file) && fs.statSync(file).isDirectory()) file = path.join(file, 'index.html');
  return file;
}

function pageUrl(file, mode) {
  const rel = path.relative(site, file).split(path.sep).map(encodeURIComponent).join('/');
  return mode === 'http' ? new URL(rel, base).href : pathToFileURL(file).href;
}

// Text that no page may hold, checked in the files as written, comments
// included: links to the system's script folders, and style sheets, scripts,
// pictures or frames from outside.
function checkSource(file) {
  const rel = `${path.relative(site, file)} (as written)`;
  const text = fs.readFileSync(file, 'utf8');
  if (text.includes('file://')) fail(rel, 'links into the file system (file://)');
  const outside = /<(script|link|img|iframe|source|video|audio|embed|object)\b[^>]*\s(src|href|srcset|data)\s*=\s*["']?(https?:)?\/\//gi;
  for (const m of text.matchAll(outside)) fail(rel, `loads from outside the site: ${m[0].slice(0, 120)}`);
}

// Style sheets that load from outside; symbolic links, whose targets a copy
// of the site to another machine would not have.
function checkFiles(dir) {
  for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
    const p = path.join(dir, e.name);
    if (e.isSymbolicLink()) { fail(path.relative(site, p), `a symbolic link to ${fs.readlinkSync(p)}`); continue; }
    if (e.isDirectory()) { checkFiles(p); continue; }
    if (!e.name.endsWith('.css')) continue;
    const text = fs.readFileSync(p, 'utf8');
    const m = text.match(/@import|url\(\s*["']?(https?:)?\/\//i);
    if (m) fail(path.relative(site, p), `style sheet loads from outside: ${m[0]}`);
  }
}

async function defaultFont(context) {
  const page = await context.newPage();
  await page.setContent('<p>x</p>');
  const font = await page.evaluate(() => getComputedStyle(document.body).fontFamily);
  await page.close();
  return font;
}

// What the DOM shows after the scripts ran.
function inspect() {
  const css = (el, prop) => (el ? getComputedStyle(el)[prop] : null);
  const links = [];
  const add = (el, attr, url) => links.push({ tag: el.tagName.toLowerCase(), attr, url });
  for (const el of document.querySelectorAll('[href]')) {
    if (el.closest('svg')) continue;
    add(el, 'href', el.href);
  }
  for (const el of document.querySelectorAll('[src]')) add(el, 'src', el.src);
  for (const el of document.querySelectorAll('[srcset]')) {
    for (const part of el.getAttribute('srcset').split(',')) {
      const u = part.trim().split(/\s+/)[0];
      if (u) add(el, 'srcset', new URL(u, document.baseURI).href);
    }
  }
  const navbar = document.querySelector('nav.navbar');
  const snippet = (el) => (el.textContent || el.getAttribute('src') || '').trim().replace(/\s+/g, ' ').slice(0, 60);
  const describe = (el) => el.tagName.toLowerCase() + (el.id ? `#${el.id}` : '') +
    [...el.classList].map((c) => `.${c}`).join('');
  // Text cut off at the right: a pre whose content is wider than its box
  // while the box does not scroll (its overflow shows past the box or is
  // hidden), or a pre that reaches past an ancestor that clips it, or past
  // the page's edge, before any ancestor that scrolls.
  const pageRight = document.documentElement.clientWidth;
  const cutOff = [];
  for (const pre of document.querySelectorAll('pre')) {
    const style = getComputedStyle(pre);
    if (style.display === 'none' || pre.getClientRects().length === 0) continue;
    const scrolls = ['auto', 'scroll'].includes(style.overflowX);
    const wider = pre.scrollWidth - pre.clientWidth;
    if (wider > 1 && !scrolls) {
      cutOff.push(`${describe(pre)} is ${wider} px wider than its box, which does not scroll (overflow-x: ${style.overflowX}): "${snippet(pre)}"`);
      continue;
    }
    const right = pre.getBoundingClientRect().right;
    let clipped = null;
    for (let a = pre.parentElement; a && a !== document.documentElement; a = a.parentElement) {
      const ox = getComputedStyle(a).overflowX;
      if (ox === 'auto' || ox === 'scroll') break;
      if ((ox === 'hidden' || ox === 'clip') && right > a.getBoundingClientRect().right + 1) {
        clipped = `cut off by ${describe(a)}`;
        break;
      }
    }
    if (!clipped && right > pageRight + 1) clipped = `reaches ${Math.round(right - pageRight)} px past the page's edge`;
    if (clipped) cutOff.push(`${describe(pre)} ${clipped}: "${snippet(pre)}"`);
  }
  // Pictures shrunk to less than half their own width: their labels are
  // then too small to read.
  const shrunk = [];
  for (const img of document.images) {
    const shown = img.getBoundingClientRect().width;
    if (img.complete && img.naturalWidth > 0 && shown > 0 && shown < img.naturalWidth / 2) {
      shrunk.push(`${describe(img)} ${img.getAttribute('src')} is shown ${Math.round(shown)} px wide, less than half its own ${img.naturalWidth} px`);
    }
  }
  // Table cells that may break a word to fit: a header split as "Mat-rix"
  // reads as two words. A table wider than the text scrolls instead.
  const wordBreaking = [];
  for (const cell of document.querySelectorAll('main table th, main table td')) {
    const style = getComputedStyle(cell);
    if (['anywhere', 'break-word'].includes(style.overflowWrap) ||
        ['break-all', 'break-word'].includes(style.wordBreak)) {
      wordBreaking.push(`${describe(cell)} (overflow-wrap: ${style.overflowWrap}, word-break: ${style.wordBreak}): "${snippet(cell)}"`);
    }
  }
  const icons = [...document.querySelectorAll('i.fa, i.fas, i.far, i.fab, i[class^="fa-"]')];
  return {
    links,
    ids: [...document.querySelectorAll('[id], a[name]')].map((e) => e.id || e.getAttribute('name')),
    images: [...document.images].map((i) => ({ src: i.src, shown: i.complete && i.naturalWidth > 0 })),
    bodyFont: css(document.body, 'fontFamily'),
    navbar: navbar && {
      display: css(navbar, 'display'),
      background: css(navbar, 'backgroundColor'),
      position: css(navbar, 'position'),
      headroom: navbar.classList.contains('headroom'),
    },
    container: css(document.querySelector('.container'), 'maxWidth'),
    tocHeadings: document.querySelectorAll('main h2').length,
    tocLinks: document.querySelectorAll('#toc a.nav-link').length,
    hasToc: !!document.querySelector('#toc'),
    iconFonts: icons.map((i) => getComputedStyle(i, '::before').fontFamily),
    awesomeLoaded: [...document.fonts].some((f) => /Font Awesome/.test(f.family) && f.status === 'loaded'),
    cutOff,
    shrunk,
    wordBreaking: wordBreaking.slice(0, 3),
  };
}

async function checkPage(context, file, mode, seen, plainFont) {
  const rel = path.relative(site, file);
  const where = `${rel} (${mode === 'http' ? 'served' : 'from disk'})`;
  const page = await context.newPage();
  page.on('request', (req) => {
    tried.requests += 1;
    const url = new URL(req.url());
    if (!insideSite(url, mode)) fail(where, `request leaves the site: ${req.url()}`);
  });
  page.on('requestfailed', (req) => fail(where, `request failed: ${req.url()} (${req.failure().errorText})`));
  page.on('response', (res) => {
    if (res.status() >= 400) fail(where, `HTTP ${res.status()} for ${res.url()}`);
  });
  page.on('pageerror', (err) => fail(where, `script error: ${err.message}`));

  const response = await page.goto(pageUrl(file, mode), { waitUntil: 'load', timeout: 30000 });
  if (mode === 'http' && (!response || !response.ok())) fail(where, 'page did not load');
  await page.evaluate(() => document.fonts.ready);
  await page.waitForLoadState('networkidle', { timeout: 10000 }).catch(() => {});
  const dom = await page.evaluate(inspect);
  tried.pages += 1;

  for (const link of dom.links) {
    const url = new URL(link.url);
    if (['mailto:', 'javascript:'].includes(url.protocol)) continue;
    const local = fileOf(url, mode);
    if (local === null) {
      // a plain link may cite a page elsewhere; nothing else may leave the site
      if (link.tag !== 'a') fail(where, `<${link.tag} ${link.attr}> outside the site: ${link.url}`);
      else if (url.protocol === 'file:') fail(where, `link into the file system: ${link.url}`);
      continue;
    }
    tried.links += 1;
    if (!fs.existsSync(local)) {
      fail(where, `<${link.tag} ${link.attr}="${link.url}"> has no target (${path.relative(site, local)})`);
    } else if (url.hash.length > 1 && local.endsWith('.html')) {
      seen.anchors.push({ where, file: local, id: decodeURIComponent(url.hash.slice(1)), url: link.url });
    }
  }
  seen.ids.set(file, new Set(dom.ids));

  for (const img of dom.images) {
    tried.images += 1;
    if (!img.shown) fail(where, `picture not shown: ${img.src}`);
  }
  for (const what of dom.cutOff) fail(where, `text cut off at the right: ${what}`);
  for (const what of dom.shrunk) fail(where, `picture too small to read: ${what}`);
  for (const what of dom.wordBreaking) fail(where, `table cell breaks words: ${what}`);

  if (!dom.bodyFont || dom.bodyFont === plainFont) {
    fail(where, `unstyled: the body has the browser's own font (${dom.bodyFont})`);
  }
  if (!dom.navbar) {
    fail(where, 'no navigation bar');
  } else {
    if (dom.navbar.display !== 'flex' || dom.navbar.position !== 'fixed') {
      fail(where, `unstyled: the navigation bar is display ${dom.navbar.display}, position ${dom.navbar.position}`);
    }
    if (/rgba\(0, 0, 0, 0\)|transparent/.test(dom.navbar.background)) {
      fail(where, 'unstyled: the navigation bar has no background');
    }
    if (!dom.navbar.headroom) fail(where, "the page's scripts did not run (no headroom on the navigation bar)");
  }
  if (!dom.container || dom.container === 'none') fail(where, 'unstyled: the content has no width limit');
  if (dom.hasToc && dom.tocHeadings > 1 && dom.tocLinks === 0) fail(where, 'the table of contents is empty');
  if (dom.iconFonts.some((f) => !/Font Awesome/.test(f))) fail(where, 'icons without the icon font');
  if (dom.iconFonts.length > 0 && !dom.awesomeLoaded) fail(where, 'the icon font did not load');
  return page;
}

// Typing into the search box fetches the index and offers pages of the site.
async function checkSearch(page, where) {
  await page.click('#search-input');
  await page.keyboard.type('row_runs', { delay: 20 });
  const suggestion = await page.waitForSelector('.aa-suggestion', { timeout: 10000 }).catch(() => null);
  if (!suggestion) {
    fail(where, 'search offered nothing for "row_runs"');
    return;
  }
  await suggestion.click();
  await page.waitForLoadState('load');
  const url = new URL(page.url());
  const file = fileOf(url, 'http');
  if (!file || !fs.existsSync(file)) fail(where, `search led to ${page.url()}, not to a page of the site`);
}

async function main() {
  let pages = htmlFiles(site).sort();
  if (process.env.SITE_CHECK_ONLY) {
    const only = new Set(process.env.SITE_CHECK_ONLY.split(','));
    pages = pages.filter((p) => only.has(path.relative(site, p)));
  }
  if (!pages.some((p) => path.relative(site, p) === 'index.html')) fail('site', 'no index.html');
  for (const p of pages) checkSource(p);
  checkFiles(site);

  const executablePath = process.env.CHROMIUM || findOnPath('chromium');
  if (!executablePath) throw new Error('chromium is not on PATH (tools/setup.sh installs it)');
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'tovrasek-site-chromium-'));
  const root = typeof process.getuid === 'function' && process.getuid() === 0;
  const context = await chromium.launchPersistentContext(profile, {
    executablePath,
    headless: true,
    // Chromium's sandbox cannot start as root
    chromiumSandbox: !root,
    args: [
      '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
    ],
    viewport: { width: 1280, height: 900 },
    deviceScaleFactor: 1,
  });
  try {
    const plainFont = await defaultFont(context);
    fs.mkdirSync(shots, { recursive: true });
    for (const mode of ['http', 'file']) {
      const seen = { anchors: [], ids: new Map() };
      for (const file of pages) {
        const page = await checkPage(context, file, mode, seen, plainFont);
        const rel = path.relative(site, file).split(path.sep).join('/');
        const name = shotsOf[rel];
        if (mode === 'http' && name) {
          await page.screenshot({ path: path.join(shots, `${name}.png`) });
          await page.screenshot({ path: path.join(shots, `${name}-full.png`), fullPage: true });
          if (name === 'home') await checkSearch(page, `${rel} (served)`);
        }
        await page.close();
      }
      for (const a of seen.anchors) {
        tried.anchors += 1;
        const ids = seen.ids.get(a.file);
        if (ids && !ids.has(a.id)) fail(a.where, `link to #${a.id} in ${path.relative(site, a.file)}, which has no such anchor`);
      }
    }
  } finally {
    await context.close();
    fs.rmSync(profile, { recursive: true, force: true });
  }

  console.log(`Loaded ${tried.pages} pages (${pages.length} served over HTTP, ${pages.length} from disk): ` +
    `${tried.requests} requests, ${tried.links} local links, ${tried.anchors} anchors, ${tried.images} pictures`);
  const taken = fs.existsSync(shots) ? fs.readdirSync(shots).filter((f) => !f.endsWith('-full.png')).sort() : [];
  console.log(`Screenshots in ${shots}: ${taken.join(', ')} (and each -full.png)`);
  for (const [rel, name] of Object.entries(shotsOf)) {
    if (!process.env.SITE_CHECK_ONLY && !pages.some((p) => path.relative(site, p).split(path.sep).join('/') === rel)) {
      fail(rel, `no such page for the screenshot ${name}.png`);
    }
  }
  for (const f of failures) console.log(`FAIL ${f}`);
  // each page is checked three times: as written, served, and from disk;
  // any other file that fails counts once
  const checks = new Set([...pages.flatMap((p) => {
    const rel = path.relative(site, p);
    return [`${rel} (as written)`, `${rel} (served)`, `${rel} (from disk)`];
  }), ...failed]);
  console.log(`site: ${checks.size - failed.size} passed, ${failed.size} failed`);
  process.exit(failures.length === 0 ? 0 : 1);
}

main().catch((err) => {
  console.error(err);
  process.exit(2);
});
