// A strict reader for the values the native side sends, with the error texts
// of a typed-value reader: "missing field `id`", "invalid type: null, expected
// a string", "invalid value: integer `70000`, expected u16", …

import { err, ok, type Result } from './result';

class DecodeFailure {
  constructor(readonly text: string) {}
}

/** A reader turns an untrusted value into a typed one or throws a DecodeFailure. */
export type Reader<T> = (value: unknown) => T;

/** How a value is named in "invalid type" and "invalid value" texts. */
export function describe_value(value: unknown): string {
  if (value === null) return 'null';
  if (value === undefined) return 'unit value';
  if (Array.isArray(value)) return 'sequence';
  switch (typeof value) {
    case 'boolean':
      return `boolean \`${value}\``;
    case 'number':
      return Number.isInteger(value) ? `integer \`${value}\`` : `floating point \`${value}\``;
    case 'bigint':
      return `integer \`${value}\``;
    case 'string':
      return `string ${JSON.stringify(value)}`;
    case 'object':
      return 'map';
    default:
      return typeof value;
  }
}

const invalid_type = (value: unknown, expected: string) =>
  new DecodeFailure(`invalid type: ${describe_value(value)}, expected ${expected}`);
const invalid_value = (value: unknown, expected: string) =>
  new DecodeFailure(`invalid value: ${describe_value(value)}, expected ${expected}`);

/** A string. */
export const text: Reader<string> = (value) => {
  if (typeof value !== 'string') throw invalid_type(value, 'a string');
  return value;
};

/** A boolean. */
export const boolean: Reader<boolean> = (value) => {
  if (typeof value !== 'boolean') throw invalid_type(value, 'a boolean');
  return value;
};

function unsigned(bits: 16 | 32): Reader<number> {
  const name = `u${bits}`;
  const max = 2 ** bits - 1;
  return (value) => {
    if (typeof value === 'bigint') {
      if (value < 0n || value > BigInt(max)) throw invalid_value(value, name);
      return Number(value);
    }
    if (typeof value !== 'number' || !Number.isSafeInteger(value)) throw invalid_type(value, name);
    if (value < 0 || value > max) throw invalid_value(value, name);
    return value;
  };
}

/** An unsigned 16-bit number (a port). */
export const u16: Reader<number> = unsigned(16);

/** An unsigned 32-bit number (a theme version). */
export const u32: Reader<number> = unsigned(32);

/** An unsigned 64-bit number, sent as a safe integer or as a BigInt. */
export const u64: Reader<bigint> = (value) => {
  if (typeof value === 'bigint') {
    if (value < 0n || value >= 1n << 64n) throw invalid_value(value, 'u64');
    return value;
  }
  if (typeof value !== 'number' || !Number.isSafeInteger(value)) throw invalid_type(value, 'u64');
  if (value < 0) throw invalid_value(value, 'u64');
  return BigInt(value);
};

/** One of a fixed set of texts. */
export function variant<const V extends string>(variants: readonly V[]): Reader<V> {
  const expected = `one of ${variants.map((v) => `\`${v}\``).join(', ')}`;
  return (value) => {
    if (typeof value !== 'string') throw invalid_type(value, 'variant identifier');
    if (!(variants as readonly string[]).includes(value)) {
      throw new DecodeFailure(`unknown variant \`${value}\`, expected ${expected}`);
    }
    return value as V;
  };
}

/** None for null (and an absent key), else the inner reader's value. */
export function nullable<T>(inner: Reader<T>): Reader<T | null> {
  return (value) => (value === null || value === undefined ? null : inner(value));
}

/** An array, or any other iterable object, whose every element reads. */
export function list<T>(item: Reader<T>): Reader<T[]> {
  return (value) => {
    const iterable =
      typeof value === 'object' && value !== null && typeof (value as Iterable<unknown>)[Symbol.iterator] === 'function';
    if (!iterable) throw invalid_type(value, 'a sequence');
    return Array.from(value as Iterable<unknown>, item);
  };
}

/** A record field: its reader and, for an optional field, the value used when the key is missing. */
export type Field<T> = { readonly read: Reader<T>; readonly missing?: () => T };

/**
 * A record read from a plain object. Known keys are read in the object's order
 * (so a wrong type is reported before a missing field), unknown keys are
 * ignored, and a missing key without a default fails with "missing field".
 */
export function record<T extends object>(name: string, fields: { readonly [K in keyof T]: Field<T[K]> }): Reader<T> {
  const keys = Object.keys(fields) as (keyof T & string)[];
  return (value) => {
    if (typeof value !== 'object' || value === null || Array.isArray(value)) {
      throw invalid_type(value, `struct ${name}`);
    }
    const source = value as Record<string, unknown>;
    const out: Partial<T> = {};
    for (const key of Object.keys(source)) {
      if (!Object.hasOwn(fields, key) || source[key] === undefined) continue;
      const k = key as keyof T & string;
      out[k] = fields[k].read(source[key]);
    }
    for (const key of keys) {
      if (Object.hasOwn(out, key)) continue;
      const missing = fields[key].missing;
      if (!missing) throw new DecodeFailure(`missing field \`${key}\``);
      out[key] = missing();
    }
    // Declared order, whatever order the object had.
    return Object.fromEntries(keys.map((k) => [k, out[k]])) as T;
  };
}

/**
 * Runs a reader and returns its value or its error text.
 * @example decode(u16, 70000) → { ok: false, error: "invalid value: integer `70000`, expected u16" }
 */
export function decode<T>(reader: Reader<T>, value: unknown): Result<T> {
  try {
    return ok(reader(value));
  } catch (failure) {
    if (failure instanceof DecodeFailure) return err(failure.text);
    throw failure;
  }
}
