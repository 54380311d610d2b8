// The icons the front end uses, each imported from its own module: importing
// from the package root makes the build transform the whole icon set.
export { default as Check } from 'lucide-solid/icons/check';
export { default as ChevronDown } from 'lucide-solid/icons/chevron-down';
export { default as CircleAlert } from 'lucide-solid/icons/circle-exclamation-point';
export { default as CircleX } from 'lucide-solid/icons/circle-x';
export { default as Download } from 'lucide-solid/icons/download';
export { default as Globe } from 'lucide-solid/icons/globe';
export { default as Info } from 'lucide-solid/icons/info';
export { default as Languages } from 'lucide-solid/icons/languages';
export { default as Library } from 'lucide-solid/icons/library';
export { default as LoaderCircle } from 'lucide-solid/icons/loader-circle';
export { default as Moon } from 'lucide-solid/icons/moon';
export { default as PackagePlus } from 'lucide-solid/icons/package-plus';
export { default as RefreshCw } from 'lucide-solid/icons/refresh-cw';
export { default as RotateCcw } from 'lucide-solid/icons/rotate-ccw';
export { default as Settings } from 'lucide-solid/icons/settings';
export { default as Sparkles } from 'lucide-solid/icons/sparkles';
export { default as Sun } from 'lucide-solid/icons/sun';
export { default as Trash2 } from 'lucide-solid/icons/trash';
export { default as X } from 'lucide-solid/icons/x';
