// The command map against the back end's own sources: a command, argument,
// phase or failure code that one side names and the other does not is a call
// the back end refuses or an answer the interface misreads.
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { COMMAND_ARGS, DOWNLOAD_LIMIT_MBPS, ERROR_CODES, GAME_PHASES, UPDATE_PHASES } from '../src/commands';
import { DEFAULT_LIMIT, QUICK_LIMITS } from '../src/models/settings';

const repo = fileURLToPath(new URL('../..', import.meta.url));
const source = (path: string) => readFileSync(join(repo, path), 'utf8');
const sorted = (values: Iterable<string>) => [...new Set(values)].sort();

function sourcesUnder(dir: string): string[] {
  return readdirSync(join(repo, dir), { recursive: true, encoding: 'utf8' })
    .filter((name) => /\.(cpp|h)$/.test(name))
    .map((name) => source(join(dir, name)));
}

// name -> {key: kind} of every entry of the back end's command table.
function commandTable(): Record<string, Record<string, string>> {
  const table: Record<string, Record<string, string>> = {};
  for (const line of source('src/app/command_table.cpp').split('\n')) {
    const entry = line.match(/^\s*\{"(\w+)", \{(.*)\}, Run::/);
    if (!entry) continue;
    const args: Record<string, string> = {};
    for (const [, key, kind] of entry[2].matchAll(/\{"(\w+)", ArgType::(\w+)\}/g)) args[key] = kind;
    table[entry[1]] = args;
  }
  return table;
}

describe('the command map names what the back end answers', () => {
  it('every command of the command table, with the same argument keys and kinds', () => {
    const table = commandTable();
    expect(Object.keys(table).length).toBeGreaterThan(20);
    expect(COMMAND_ARGS).toEqual(table);
  });

  it('every game phase, and every phase of the launcher update', () => {
    const game = [...source('src/jobs/progress.cpp').matchAll(/case InstallPhase::\w+: return "(\w+)";/g)].map((m) => m[1]);
    const update = [...source('src/updater/update_install.cpp').matchAll(/progress\("(\w+)"/g)].map((m) => m[1]);
    expect(sorted(GAME_PHASES)).toEqual(sorted(game));
    expect(sorted(UPDATE_PHASES)).toEqual(sorted(update));
  });

  it('every key of the game-progress payload, and whether it may be null or left out', () => {
    // The back end declares the payload once: required, optional (null when
    // none) or omitted (left out when none); here a key is required, "| null"
    // or "?".
    const record = source('src/jobs/progress.h').match(/struct Record<GameProgress> \{[\s\S]*?\n\};/)?.[0] ?? '';
    const backEnd = Object.fromEntries([...record.matchAll(/(required|optional|omitted)\("(\w+)"/g)].map((m) => [m[2], m[1]]));
    const declared = source('ui/src/commands.ts').match(/export interface GameProgress \{([\s\S]*?)\n\}/)?.[1] ?? '';
    const ui = Object.fromEntries(
      [...declared.matchAll(/^\s*(\w+)(\??): ([^;]+);/gm)].map(([, key, left, type]) => [
        key,
        left ? 'omitted' : type.includes('null') ? 'optional' : 'required',
      ]),
    );
    expect(Object.keys(backEnd).length).toBeGreaterThan(4);
    expect(ui).toEqual(backEnd);
  });

  it('every failure code a command can report, and none it cannot', () => {
    // The back end's table of codes: one row per code, with its wire text.
    const table = sourcesUnder('src').flatMap((text) =>
      [...text.matchAll(/ErrorKind\{ErrorCode::(\w+), "(\w+)"/g)].map((m) => [m[1], m[2]]),
    );
    expect(table.length).toBeGreaterThan(30);
    for (const [name, text] of table) expect(text).toBe(name);
    expect(sorted(ERROR_CODES)).toEqual(sorted(table.map(([, text]) => text)));
  });
});

describe('the download limit', () => {
  it('tops out where the back end refuses a larger one', () => {
    const max = source('src/settings/settings.h').match(/kMaxDownloadLimitMbps = (\d+);/);
    expect(Number(max?.[1])).toBe(DOWNLOAD_LIMIT_MBPS.max);
  });

  it.each([...QUICK_LIMITS.map((n) => [`the ${n} Mbps chip`, n]), ['the limit the switch turns on', DEFAULT_LIMIT]])(
    '%s is one the back end accepts',
    (_name, mbps) => {
      expect(mbps).toBeGreaterThanOrEqual(DOWNLOAD_LIMIT_MBPS.min);
      expect(mbps).toBeLessThanOrEqual(DOWNLOAD_LIMIT_MBPS.max);
    },
  );
});
