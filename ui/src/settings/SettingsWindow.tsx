// Placeholder of the settings window; the real window replaces this file.
export function SettingsWindow() {
  return (
    <div className="settings-shell" data-accent="violet">
      <main className="settings-placeholder">
        <h1>Orvane</h1>
      </main>
    </div>
  );
}
