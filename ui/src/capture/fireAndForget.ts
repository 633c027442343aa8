// Commands the view does not wait for: their failures change nothing here.
export const fireAndForget = (request: Promise<unknown>) => void request.catch(() => {});
