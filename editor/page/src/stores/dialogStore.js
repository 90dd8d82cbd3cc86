import { create } from 'zustand';

export const dialogStore = create((set, get) => ({
  isOpen: false,
  options: null,
  resolve: null,
  handleClose(result) {
    const { resolve } = get();
    set({ isOpen: false, resolve: null });
    if (resolve) resolve(result);
  },
}));

// One dialog at a time: a second call replaces the options; the first promise stays open.
export function showDialog(options) {
  return new Promise((resolve) => dialogStore.setState({ isOpen: true, options: { ...options }, resolve }));
}
export const handleClose = (result) => dialogStore.getState().handleClose(result);
