export function SectionHeading({ id, title, description }: { id: string; title: string; description: string }) {
  return (
    <div className="section-heading">
      <h1 id={id}>{title}</h1>
      <p>{description}</p>
    </div>
  );
}
