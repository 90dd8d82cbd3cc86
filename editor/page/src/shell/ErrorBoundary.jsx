import { Component } from 'react';

// A rendering error replaces the page with its text, shown as text only.
export class ErrorBoundary extends Component {
  constructor(props) {
    super(props);
    this.state = { error: null, componentStack: '' };
  }
  static getDerivedStateFromError(error) {
    return { error };
  }
  componentDidCatch(error, info) {
    const componentStack = info?.componentStack ?? '';
    this.setState({ componentStack });
    console.error('[ErrorBoundary]', `${error?.message}\n${error?.stack}\n--- componentStack ---\n${componentStack}`);
  }
  render() {
    const { error, componentStack } = this.state;
    if (!error) return this.props.children;
    return (
      <div style={{ position: 'fixed', inset: 0, background: '#1a0000', color: '#ff9b9b', font: '12px monospace', padding: 16, whiteSpace: 'pre-wrap', overflow: 'auto', zIndex: 100000 }} data-testid="error-boundary">
        <div style={{ color: '#ff5252', fontWeight: 'bold' }}>Quorvane UI error</div>
        {`${error?.message ?? String(error)}\n\n${error?.stack ?? ''}\n\n--- component stack ---\n${componentStack}`}
      </div>
    );
  }
}
