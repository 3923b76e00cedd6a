// The environment a test's browser runs in: HOME and the XDG data, config and
// cache folders inside the browser's own profile folder, which the driver
// removes when the browser ends. A browser writes beside its profile too
// (crash-report settings, dconf, caches); with the user's HOME that would
// stay behind after the test.
import { mkdirSync } from 'node:fs';
import path from 'node:path';

export function browserEnvironment(profile) {
  const home = path.join(profile, 'home');
  const folders = {
    HOME: home,
    XDG_CONFIG_HOME: path.join(home, '.config'),
    XDG_CACHE_HOME: path.join(home, '.cache'),
    XDG_DATA_HOME: path.join(home, '.local', 'share'),
  };
  for (const folder of Object.values(folders)) mkdirSync(folder, { recursive: true });
  return { ...process.env, ...folders };
}
