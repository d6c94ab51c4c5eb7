'use strict';
// Bounded polling: the page redraws every few seconds and the agent works
// in the background, so checks are retried until they hold or time runs out.

const DEFAULT_TIMEOUT_MS = 15000;
const INTERVAL_MS = 100;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Calls fn until it returns a truthy value, and returns that value. Errors
// thrown by fn count as "not yet" unless failFast(err) says otherwise; at the
// time-out the last error (or a description) is thrown.
async function waitFor(fn, { timeout = DEFAULT_TIMEOUT_MS, what = 'condition', failFast } = {}) {
  const deadline = Date.now() + timeout;
  let lastError = null;
  let lastValue;
  for (;;) {
    try {
      lastValue = await fn();
      if (lastValue) return lastValue;
      lastError = null;
    } catch (err) {
      if (failFast && failFast(err)) throw err;
      lastError = err;
    }
    if (Date.now() >= deadline) break;
    await sleep(INTERVAL_MS);
  }
  if (lastError) {
    lastError.message = 'waiting for ' + what + ' (' + timeout + ' ms): ' + lastError.message;
    throw lastError;
  }
  throw new Error('timed out after ' + timeout + ' ms waiting for ' + what + ' (last value: ' + JSON.stringify(lastValue) + ')');
}

// Runs a block of assertions until it passes; the last failure is reported.
async function eventually(fn, opts = {}) {
  return waitFor(async () => {
    await fn();
    return true;
  }, { what: 'assertions to pass', ...opts });
}

module.exports = { waitFor, eventually, sleep };
