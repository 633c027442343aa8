import iconUrl from "../assets/orvane-icon.png";

/** A round token in the card's accent stands in for the card under the pointer. */
export function setPasteDragImage(dataTransfer: DataTransfer, card: HTMLElement): void {
  const computed = getComputedStyle(card);
  const image = document.createElement("div");
  image.className = "capture-paste-drag-image";
  image.setAttribute("aria-hidden", "true");
  image.style.setProperty("--drag-accent", computed.getPropertyValue("--color-accent-strong").trim());
  image.style.setProperty("--drag-accent-soft", computed.getPropertyValue("--color-accent-soft").trim());
  const icon = document.createElement("img");
  icon.className = "capture-paste-drag-image__icon";
  icon.src = iconUrl;
  icon.alt = "";
  icon.draggable = false;
  image.appendChild(icon);
  document.body.appendChild(image);
  dataTransfer.setDragImage(image, 24, 24);
  setTimeout(() => image.remove(), 0);
}
