/** The product mark: a roof line over the name, drawn inline so it needs no image request. */
export function ProductMark({ size = 40 }: { size?: number }) {
  return (
    <svg
      className="product-mark"
      width={size}
      height={size}
      viewBox="0 0 40 40"
      aria-hidden="true"
      focusable="false"
    >
      <rect width="40" height="40" rx="8" className="product-mark__tile" />
      <path d="M8 21 L20 10 L32 21" className="product-mark__roof" />
      <path d="M13 19 V30 M27 19 V30 M13 24 H27" className="product-mark__frame" />
    </svg>
  );
}
