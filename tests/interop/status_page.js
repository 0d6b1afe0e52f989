// The status page in a real browser (Debian's Chromium, driven by
// playwright-core): the films' list shows its thumbnails, a film's page its
// preview, and its Reprint form prints it again with the password and
// refuses a wrong one. Prints one JSON line of what it saw.
//   node status_page.js BASE_URL PASSWORD SCREENSHOT
const { chromium } = require('playwright-core');

(async () => {
  const [base, password, screenshot] = process.argv.slice(2);
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync'],
  });
  const seen = {};
  try {
    // The page speaks the browser's language: Chinese by default and for zh-CN, English for en.
    for (const locale of ['zh-CN', 'en-US']) {
      const other = await browser.newPage({ locale, ignoreHTTPSErrors: true });
      await other.goto(base + '/jobs', { waitUntil: 'load' });
      seen[locale] = { title: await other.textContent('h1'), nav: await other.textContent('nav'),
                       lang: await other.getAttribute('html', 'lang'), header: await other.textContent('table.jobs th:nth-child(2)') };
      await other.close();
    }
    const page = await browser.newPage({ locale: 'en-US', viewport: { width: 1100, height: 700 }, ignoreHTTPSErrors: true });
    const started = Date.now();
    await page.goto(base + '/jobs', { waitUntil: 'load' });
    seen.loadMs = Date.now() - started;
    seen.rows = await page.locator('table.jobs tr').count() - 1;
    // Each thumbnail drawn: the image arrived and decoded.
    seen.thumbnails = await page.$$eval('table.jobs img', imgs => imgs.filter(i => i.complete && i.naturalWidth > 0).length);
    seen.statuses = await page.$$eval('table.jobs td:nth-child(4)', cells => cells.map(c => c.textContent));
    if (screenshot) await page.screenshot({ path: screenshot });
    await page.click('table.jobs tr:nth-child(2) a');
    await page.waitForSelector('img.preview');
    seen.previewWidth = await page.$eval('img.preview', i => (i.complete ? i.naturalWidth : 0));
    seen.jobTitle = await page.textContent('h1');
    // A wrong password: refused, nothing printed.
    await page.fill('input[name=password]', 'not the password');
    await Promise.all([page.waitForNavigation(), page.click('form button')]);
    seen.wrong = await page.textContent('main');
    await page.goBack();
    await page.fill('input[name=password]', password);
    await page.fill('input[name=copies]', '2');
    await Promise.all([page.waitForNavigation(), page.click('form button')]);
    seen.reprint = await page.textContent('main');
  } catch (error) {
    seen.error = String(error);
  }
  await browser.close();
  console.log(JSON.stringify(seen));
})();
