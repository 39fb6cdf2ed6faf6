import { ProductMark } from './ProductMark';

/** Shown from the first paint until start-up finishes, including while migrations run. */
export function SplashScreen() {
  return (
    <main className="boot" aria-busy="true">
      <ProductMark size={64} />
      <p className="boot__status" role="status">
        Starting Halvern…
      </p>
    </main>
  );
}

/** Replaces the splash when start-up fails; the message is the failing step's own text. */
export function BootErrorScreen({ message }: { message: string }) {
  return (
    <main className="boot boot--error">
      <ProductMark size={64} />
      <h1 className="boot__title">Startup failed</h1>
      <p className="boot__message" role="alert">
        {message}
      </p>
    </main>
  );
}
