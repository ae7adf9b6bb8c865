import { clock, invoke, onWindowFocus, setPlatform } from '../env';
import { useModel, useStore } from '../hooks';
import { SessionRoot } from '../models/session';
import { website } from '../site';
import { Splash } from './common';
import { MainFrame } from './MainFrame';
import { SignInScreen } from './SignInScreen';

export function SessionView() {
  const root = useModel(() => new SessionRoot({ invoke, clock, onFocus: onWindowFocus, setPlatform, setWebsite: (w) => website.learn(w) }), (m) => m.start());
  const s = useStore(root);
  if (s.kind === 'unknown') return <Splash />;
  if (s.kind === 'signed_out') return <SignInScreen onApproved={(p) => root.signedIn(p)} expired={s.expired} />;
  return <MainFrame profile={s.profile} signOut={(code) => void root.signOut(code)} />;
}
