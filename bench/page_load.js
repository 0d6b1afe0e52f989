// Loads a page in headless Chromium (playwright-core from tests/interop)
// ROUNDS times and prints the median time to its load event, every image
// drawn.   node page_load.js URL ROUNDS
const { chromium } = require('playwright-core');

(async () => {
  const [url, rounds] = [process.argv[2], Number(process.argv[3] || 10)];
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--no-first-run'],
  });
  const page = await browser.newPage();
  const times = [];
  let images = 0;
  for (let i = 0; i < rounds; i++) {
    const started = Date.now();
    await page.goto(url, { waitUntil: 'load' });
    times.push(Date.now() - started);
    images = await page.$$eval('img', all => all.filter(i => i.complete && i.naturalWidth > 0).length);
  }
  await browser.close();
  times.sort((a, b) => a - b);
  console.log(`${times[Math.floor(times.length / 2)]} ms (median of ${rounds}), ${images} images drawn`);
})();
