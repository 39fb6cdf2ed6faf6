/** Shown for a hash route the shell does not know, for example from an old bookmark. */
export function NotFoundScreen() {
  return (
    <>
      <div className="page-head">
        <h1 tabIndex={-1}>Page not found</h1>
      </div>
      <section className="panel">
        <p>There is no screen at this address.</p>
        <p>
          <a href="#/">Back to Home</a>
        </p>
      </section>
    </>
  );
}
