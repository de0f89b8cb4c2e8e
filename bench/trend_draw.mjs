// Time until the trend page's chart is drawn in headless chromium: from the
// start of the page's load to uPlot's first draw, the median of a few loads.
//
//   node bench/trend_draw.mjs PAGE.html [LOADS]
//
// Prints "draw_ms MEDIAN". Needs SNAPREC_NPM_MODULES (tools/fetch_npm.sh).
import { launch } from '../tests/browser/browser.mjs';

const [file, loads = '5'] = process.argv.slice(2);
const browser = await launch();
const times = [];
for (let i = 0; i < Number(loads); i++) {
  const page = await browser.newPage();
  await page.setViewport({ width: 1400, height: 800 });
  await page.evaluateOnNewDocument(() => {
    // Stamped by the page's first draw, as seen from the load's start.
    new MutationObserver((m, obs) => {
      if (document.body?.dataset.drawn) {
        window.drawnAt = performance.now();
        obs.disconnect();
      }
    }).observe(document, { attributes: true, subtree: true, attributeFilter: ['data-drawn'] });
  });
  await page.goto('file://' + file, { waitUntil: 'load', timeout: 120000 });
  await page.waitForFunction(() => window.drawnAt !== undefined, { timeout: 120000 });
  times.push(await page.evaluate(() => window.drawnAt));
  await page.close();
}
await browser.close();
times.sort((a, b) => a - b);
console.log(`draw_ms ${times[Math.floor(times.length / 2)].toFixed(0)}`);
