import { expect, it } from 'vitest';
import { hostOf, Website } from '../src/models/website';
import { FakeBackend, flush } from './fake';

it.each([
  ['https://orvane.example', 'orvane.example'],
  ['https://orvane.example:443/', 'orvane.example'],
  ['https://orvane.example:8443', 'orvane.example:8443'],
  ['http://127.0.0.1:47800', '127.0.0.1:47800'],
  ['not a url', null],
  [42, null],
])('the host of %s is %s', (url, host) => expect(hostOf(url)).toBe(host));

it('learns the host from app_info once; a failed answer lets a later screen ask again', async () => {
  const backend = new FakeBackend();
  const site = new Website();
  expect(site.state.host).toBeNull();
  backend.handlers.app_info = () => Promise.reject('command app_info not found');
  site.load(backend.invoke);
  await flush();
  expect(site.state.host).toBeNull();
  backend.handlers.app_info = () => ({ version: '1.0.9', platform: 'linux', website: 'https://play.example' });
  site.load(backend.invoke);
  await flush();
  site.load(backend.invoke);
  expect(site.state.host).toBe('play.example');
  expect(backend.named('app_info').length).toBe(2);
});
