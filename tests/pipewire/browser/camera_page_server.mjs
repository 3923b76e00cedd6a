// The test's listener for camera_page.html: serves the page on loopback,
// takes the page's one result (POST /result), writes it as RESULT.json and
// its picture as RESULT.png, then goes on serving until it is ended.
// Usage: node camera_page_server.mjs PAGE_DIR RESULT_PREFIX
// Prints "listening on port N" once it listens.
import { createServer } from 'node:http';
import { readFile, writeFile } from 'node:fs/promises';
import { join } from 'node:path';

const [pageDir, resultPrefix] = process.argv.slice(2);
const kTypes = { '.html': 'text/html', '.js': 'text/javascript' };
const kPages = ['/camera_page.html', '/camera_page.js'];

async function saveResult(body) {
  const result = JSON.parse(body);
  for (const take of result.takes ?? []) {
    if (!take.picture) continue;
    await writeFile(`${resultPrefix}.png`, Buffer.from(take.picture.split(',')[1], 'base64'));
    take.picture = `${resultPrefix}.png`;
  }
  await writeFile(`${resultPrefix}.json`, JSON.stringify(result, null, 1));
}

const server = createServer(async (request, response) => {
  try {
    if (request.method === 'POST' && request.url === '/result') {
      let body = '';
      for await (const chunk of request) body += chunk;
      await saveResult(body);
      response.writeHead(204).end();
    } else if (request.method === 'GET' && kPages.includes(request.url)) {
      const type = kTypes[request.url.slice(request.url.lastIndexOf('.'))];
      response.writeHead(200, { 'Content-Type': type }).end(await readFile(join(pageDir, request.url)));
    } else {
      response.writeHead(404).end();
    }
  } catch (error) {
    console.error(`camera_page_server: ${error.message}`);
    response.writeHead(500).end();
  }
});
server.listen(0, '127.0.0.1', () => console.log(`listening on port ${server.address().port}`));
