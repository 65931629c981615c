// The community screens' calls: a help request to the allies, the feed of prayer requests with
// posting, praying, reporting and deleting, and the moderators' queue and bans.

import { apiClient, apiPath } from '../../remote'

export interface Post {
  id: number | string
  author: string
  createdAt: string
  status: string
  body: string
  prayerCount: number
  prayedByMe: boolean
  mine: boolean
  reportedByMe: boolean
}

export interface QueueEntry {
  id: number | string
  anonymous: boolean
  author: string
  authorId: number | string
  authorBanned: boolean
  audience: string
  createdAt: string
  reviewReason: string
  body: string
  reportReasons: string[] | null
}

/** The answer of praying or taking a prayer back: the post's new count and flag. */
export type PrayAnswer = Partial<Pick<Post, 'prayerCount' | 'prayedByMe'>> & Record<string, unknown>

export function askAlliesForHelp(message: string): Promise<{ notified?: number } | null> {
  return apiClient.post('/v1/help', { message })
}

/** A page of the feed: the newest, or the ones before a post. */
export function getPosts(before?: Post['id']): Promise<{ posts?: Post[] } | null> {
  return apiClient.get(before === undefined ? '/v1/community/posts' : apiPath`/v1/community/posts?before=${before}`)
}

export function publishPost(body: string, anonymous: boolean): Promise<{ post: Post }> {
  return apiClient.post('/v1/community/posts', { body, anonymous })
}

/** Prays for a post, or takes the prayer back. */
export function setPrayer(id: Post['id'], praying: boolean): Promise<unknown> {
  const path = apiPath`/v1/community/posts/${id}/pray`
  return praying ? apiClient.post(path) : apiClient.del(path)
}

export function deletePost(id: Post['id']): Promise<unknown> {
  return apiClient.del(apiPath`/v1/community/posts/${id}`)
}

export function reportPost(id: Post['id'], reason: string): Promise<unknown> {
  return apiClient.post(apiPath`/v1/community/posts/${id}/report`, { reason })
}

export function getQueue(): Promise<{ posts?: QueueEntry[] } | null> {
  return apiClient.get('/v1/moderation/queue')
}

export function moderatePost(id: QueueEntry['id'], action: 'aprobar' | 'ocultar'): Promise<unknown> {
  return apiClient.post(apiPath`/v1/moderation/posts/${id}`, { action })
}

export function banAuthor(profileId: QueueEntry['authorId'], reason: string | null): Promise<unknown> {
  return apiClient.post('/v1/moderation/bans', { profileId, reason })
}

export function unbanAuthor(profileId: QueueEntry['authorId']): Promise<unknown> {
  return apiClient.del(apiPath`/v1/moderation/bans/${profileId}`)
}
