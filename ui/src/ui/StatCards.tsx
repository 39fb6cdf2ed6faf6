/** A row of figures above a list: each a label, its number and an optional hint. */
export function StatCards({ cards, label }: { cards: ReadonlyArray<{ label: string; value: number | string; hint?: string }>; label: string }) {
  return (
    <ul className="stat-cards" aria-label={label}>
      {cards.map((card) => (
        <li key={card.label} className="stat-card">
          <span className="stat-card__label">{card.label}</span>
          <span className="stat-card__value">{card.value}</span>
          {card.hint ? <span className="stat-card__hint">{card.hint}</span> : null}
        </li>
      ))}
    </ul>
  );
}
