import { useState } from 'react';
import { PageHeader } from '../../ui';
import { SearchPanel } from './SearchPanel';

/** The text an address such as "#/search?q=slab" carries into the box. */
function textFromAddress(): string {
  const query = window.location.hash.split('?')[1] ?? '';
  return new URLSearchParams(query).get('q') ?? '';
}

/** The Search screen: one box over every record kind the person may read. */
export default function SearchScreen() {
  const [initialText] = useState(textFromAddress);
  return (
    <>
      <PageHeader title="Search" subtitle="Unified search across the workspace" />
      <SearchPanel initialText={initialText} />
    </>
  );
}
