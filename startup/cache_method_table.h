/*
 * cache_method_table.h: the layout of a cache_method_table row, five 32-bit words, for
 * the table (cache_method_table.S) and its lookup (cache_lookup.S).  The byte offset of
 * a slot in its row is the column that an entry passes to the lookup.
 */
#pragma once

#define METHOD_ROW_ID		0	/* an MIDR value */
#define METHOD_ROW_MASK		4	/* the MIDR bits that must equal those of id */
#define METHOD_COLUMN_ENABLE	8	/* enable slot */
#define METHOD_COLUMN_DISABLE	12	/* disable slot */
#define METHOD_COLUMN_CLEAN	16	/* clean slot */
#define METHOD_ROW_BYTES	20
