// The fifteen outline glyphs the views use (24-unit grid, round strokes in the
// text colour). Every use is decorative: pass aria-hidden.
export {
  Check,
  CircleAlert,
  CircleHelp,
  Clipboard,
  Copy,
  FolderOpen,
  History,
  Maximize2,
  MicVocal,
  Minus,
  Move,
  Settings2,
  Square,
  Trash2,
  X,
} from "lucide-react";
