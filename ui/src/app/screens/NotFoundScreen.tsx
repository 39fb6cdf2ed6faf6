import { MapPinOff } from 'lucide-react';

/** Shown inside the shell for an address no screen of this build answers, for example an old bookmark. */
export function NotFoundScreen() {
  return (
    <section className="not-found" aria-labelledby="not-found-title">
      <MapPinOff className="not-found__icon" size={40} aria-hidden="true" />
      <h1 id="not-found-title" className="not-found__code" tabIndex={-1}>
        404
      </h1>
      <p className="not-found__text">That screen doesn't exist in this build.</p>
      <a className="button button--primary" href="#/">
        Back to dashboard
      </a>
    </section>
  );
}
