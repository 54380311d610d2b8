import { render } from 'solid-js/web';
import { App } from './shell/App';
import './styles/app.css';

render(() => <App />, document.body);
