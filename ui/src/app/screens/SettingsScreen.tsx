/** A stand-in so the route and its link exist before the settings screen is built. */
export function SettingsScreen() {
  return (
    <>
      <div className="page-head">
        <h1 tabIndex={-1}>Settings</h1>
      </div>
      <section className="panel">
        <p>Settings arrive soon. This screen will hold the application's preferences and connection details.</p>
        <p>
          <a href="#/">Back to Home</a>
        </p>
      </section>
    </>
  );
}
