// The one Website the page's screens read.
import { Website } from './models/website';

export const website = new Website();

// "example.org", or the words to use while the host is unknown.
export function siteName(host: string | null): string {
  return host ?? 'the Orvane website';
}
