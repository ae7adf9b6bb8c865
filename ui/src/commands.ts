// Everything the back end answers, as the interface may use it: every command
// with its arguments and its result, every event with its payload, and the
// codes and phases those carry. The records are written as the back end's
// record layer writes them: every declared key present in its order, an empty
// optional field as null, and a field left out only where noted.
//
// A command is called only through `Invoke`, typed on `Commands`: a name the
// back end does not know, a missing or ill-typed argument, or a result used as
// something it is not fails the type check.

// ---- records ----

export type Platform = 'windows' | 'macos' | 'linux';

// app_info.
export interface AppInfo {
  version: string;
  platform: Platform;
  website: string;
}

// session_get, session_validate, and the profile of an approved sign-in.
export interface Profile {
  account_id: number;
  username: string;
  email: string | null;
  profile_picture_url: string | null;
  preferred_language: string | null;
}

// link_start.
export interface LinkStart {
  user_code: string;
  device_token: string;
  expires_at: string;
  expires_in: number;
  link_url: string;
}

// link_poll: the code's state. Every other outcome is a failure
// (link_cancelled, link_expired, link_blocked, link_failed, network, ...).
export type LinkPoll =
  | { status: 'pending' }
  | { status: 'approved'; profile: Profile }
  | { status: 'legal_review'; message: string; url: string };

// A catalogue entry's build for this platform.
export interface Build {
  version: string;
  download_url: string;
  size: number | null;
  sha256: string | null;
  executable: string;
}

// games_list: one catalogue entry.
export interface Game {
  slug: string;
  name: string;
  tagline: string | null;
  description: string | null;
  cover_url: string | null;
  hero_url: string | null;
  page_url: string | null;
  age_rating: string | null;
  platforms: string[] | null;
  build: Build | null;
}

// games_installed (by slug) and game_install: one install registry entry.
export interface InstalledGame {
  version: string;
  executable: string;
  size_on_disk: number;
}

// downloads_pending (by slug): a download no job works on.
export interface PendingDownload {
  version: string;
  downloaded: number;
  total: number | null;
  paused: boolean;
}

// game_install_size: what a build takes, its archive and what unpacking it writes.
export interface InstallSize {
  download: number;
  on_disk: number;
}

// game_verify.
export interface VerifyResult {
  checked: number;
  repaired: number;
}

// settings_get and settings_set_download_limit.
export interface Settings {
  download_limit_mbps: number; // 0: no limit
}

// The download limit the back end accepts, in whole Mbps (0 turns it off):
// settings_set_download_limit refuses a larger one with "invalid".
export const DOWNLOAD_LIMIT_MBPS = { min: 1, max: 10_000 } as const;

// version_check.
export type VersionCheck =
  | { status: 'allowed' }
  | { status: 'update_required'; latest_version: string; can_update: boolean };

// ---- commands ----

type NoArgs = Record<string, never>;
type SlugArgs = { slug: string };

export interface Commands {
  app_info: { args: NoArgs; result: AppInfo };
  open_website: { args: { path: string }; result: null };
  session_get: { args: NoArgs; result: Profile | null };
  session_validate: { args: NoArgs; result: Profile | null };
  sign_out: { args: NoArgs; result: null };
  link_start: { args: NoArgs; result: LinkStart };
  link_open_browser: { args: { userCode: string }; result: null };
  link_poll: { args: { deviceToken: string }; result: LinkPoll };
  games_list: { args: NoArgs; result: Game[] };
  games_installed: { args: NoArgs; result: Record<string, InstalledGame> };
  downloads_pending: { args: NoArgs; result: Record<string, PendingDownload> };
  game_install: { args: SlugArgs; result: InstalledGame };
  game_cancel: { args: SlugArgs; result: null };
  game_pause: { args: SlugArgs; result: null };
  game_resume: { args: SlugArgs; result: null };
  game_launch: { args: SlugArgs; result: null };
  game_uninstall: { args: SlugArgs; result: null };
  game_open_folder: { args: SlugArgs; result: null };
  game_verify: { args: SlugArgs; result: VerifyResult };
  game_install_size: { args: SlugArgs; result: InstallSize };
  settings_get: { args: NoArgs; result: Settings };
  settings_set_download_limit: { args: { mbps: number }; result: Settings };
  version_check: { args: NoArgs; result: VersionCheck };
  // Answers null once the launcher is ending to let the installer run.
  update_install: { args: NoArgs; result: null };
}

export type CommandName = keyof Commands;
export type ArgsOf<C extends CommandName> = Commands[C]['args'];
export type ResultOf<C extends CommandName> = Commands[C]['result'];

// The arguments of every command as the back end checks them before its
// handler runs ("string", or "u32" for a whole number up to 2^32 - 1). Kept
// equal to `Commands` by the type check, and to the back end's command table by
// the interface's tests.
type ArgKind<V> = V extends string ? 'string' : V extends number ? 'u32' : never;
export const COMMAND_ARGS: { readonly [C in CommandName]: { readonly [K in keyof ArgsOf<C>]-?: ArgKind<ArgsOf<C>[K]> } } = {
  app_info: {},
  open_website: { path: 'string' },
  session_get: {},
  session_validate: {},
  sign_out: {},
  link_start: {},
  link_open_browser: { userCode: 'string' },
  link_poll: { deviceToken: 'string' },
  games_list: {},
  games_installed: {},
  downloads_pending: {},
  game_install: { slug: 'string' },
  game_cancel: { slug: 'string' },
  game_pause: { slug: 'string' },
  game_resume: { slug: 'string' },
  game_launch: { slug: 'string' },
  game_uninstall: { slug: 'string' },
  game_open_folder: { slug: 'string' },
  game_verify: { slug: 'string' },
  game_install_size: { slug: 'string' },
  settings_get: {},
  settings_set_download_limit: { mbps: 'u32' },
  version_check: {},
  update_install: {},
};

// A command without arguments may be called with none.
type ArgsParam<C extends CommandName> = ArgsOf<C> extends NoArgs ? [args?: NoArgs] : [args: ArgsOf<C>];

// Runs a command: resolves with its result, rejects with a CommandError (a
// failure with an ErrorCode, or the bridge's own plain-text refusal).
export type Invoke = <C extends CommandName>(cmd: C, ...args: ArgsParam<C>) => Promise<ResultOf<C>>;

// ---- events ----

// A running install, update or verification of a game.
export const GAME_PHASES = ['checking', 'downloading', 'paused', 'verifying', 'waiting_for_game', 'installing'] as const;
export type GamePhase = (typeof GAME_PHASES)[number];

export interface GameProgress {
  slug: string;
  phase: GamePhase;
  downloaded: number;
  total: number | null;
  bytes_per_second: number; // 0 outside transfers
  // Of a full install, how far the unpack has gone through the archive, in
  // archive bytes (at most `downloaded`): in "downloading" and "paused" while
  // entries are unpacked as the archive arrives, and in "verifying" and every
  // "installing" after the download, where it reaches `total` as the folder
  // goes in place. Left out by every other event.
  unpacked?: number;
}

// The launcher's own update.
export const UPDATE_PHASES = ['downloading', 'verifying', 'installing', 'restarting'] as const;
export type UpdatePhase = (typeof UPDATE_PHASES)[number];

export interface UpdateProgress {
  phase: UpdatePhase;
  downloaded: number;
  total: number;
}

export interface Events {
  'game-progress': GameProgress;
  'update-progress': UpdateProgress;
}

export type EventName = keyof Events;

// Calls `handler` with every payload of `event` until the returned function is called.
export type Listen = <E extends EventName>(event: E, handler: (payload: Events[E]) => void) => () => void;

// ---- failures ----

// The code of every failure a command reports.
export const ERROR_CODES = [
  'already_running',
  'bad_build',
  'bad_response',
  'bad_update',
  'browser',
  'busy',
  'cancelled',
  'corrupted',
  'delta_unsupported',
  'download_failed',
  'game_running',
  'games_failed',
  'games_unavailable',
  'install_failed',
  'internal',
  'invalid',
  'io',
  'keychain',
  'launch_failed',
  'legal_acceptance_required',
  'link_blocked',
  'link_cancelled',
  'link_expired',
  'link_failed',
  'missing_files',
  'network',
  'no_space',
  'no_update',
  'not_available',
  'not_installed',
  'open_failed',
  'rate_limited',
  'session_expired',
  'signed_out',
  'verify_unavailable',
] as const;
export type ErrorCode = (typeof ERROR_CODES)[number];
