(() => {
  // The address a theme is kept to: the document's scheme, then its origin, or where the
  // origin is opaque or has no host (a file: page) its host and folder. The scheme leads so
  // that a blob: or about: document, which inherits its creator's origin, still differs
  // from the page that made it.
  const { protocol, host, origin, pathname } = location;
  const opaque = origin === "null" || host === "";
  const place = opaque ? host + pathname.slice(0, pathname.lastIndexOf("/") + 1) : origin;
  return `${protocol} ${place}`;
})()
