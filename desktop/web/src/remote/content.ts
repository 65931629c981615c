// The day's devotional as GET /v1/content/today answers it: read by the home screen and by the
// devotional screens, which may not import each other.

export interface Devotional {
  topicName: string
  verse: string
  ref: string
  reflection: string
  step: string
  completed: boolean
}
