// The website's host name as the texts show it; fixed when the interface is built.
declare const __WEBSITE_HOST__: string;

export const WEBSITE_HOST: string = typeof __WEBSITE_HOST__ === 'string' ? __WEBSITE_HOST__ : '127.0.0.1:47800';
